// Build of the web interface: web/dist holds index.html, sandbox.html and hashed
// module scripts under /assets/, each a separate file (the page's policy only
// admits scripts by their hash, so nothing may be inlined).
import { defineConfig } from 'vitest/config'
import { build, type Plugin } from 'vite'
import vue from '@vitejs/plugin-vue'
import { fileURLToPath, URL } from 'node:url'
import { existsSync, readdirSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { availableParallelism, freemem } from 'node:os'
import browserslist from 'browserslist'
import { browserslistToTargets } from 'lightningcss'
import { userSelectPrefixCheck } from './scripts/css-prefixes.mjs'

const src = fileURLToPath(new URL('./src', import.meta.url))

// The style sheets go through Lightning CSS for the engine named in
// .browserslistrc (the desktop program's WebKit), which adds the vendor
// prefixes it still needs (`-webkit-user-select`); the build then checks
// that none is missing.
const cssTargets = browserslistToTargets(browserslist(undefined, { path: fileURLToPath(new URL('.', import.meta.url)) }))

// The icon set: about 1,700 icons, named by text at run time (plugins name
// theirs in their manifests). A glob of the whole set put a table of 1,700
// loaders in the start-up script (226 kB of code the page compiles and keeps);
// instead the registry (src/ui/icons.ts) gets a small name table from the
// virtual module below: the sorted first name of each group and one loader per
// group, and each group is a module mapping its icons' file names to their
// components (and to loaders, for the icons imported by name). A group holds ICON_GROUP icons that only the registry reaches,
// neighbours by name ("file-*", "folder-*" sit together), in one chunk. Icons
// the interface imports by name stay in chunks of their own (a group lists
// them too, and reaches them through their chunk), so a screen that shows one
// does not load its neighbours with it.
const ICON_DIR = '/node_modules/lucide-vue-next/dist/esm/icons/'
const ICON_GROUP = 12
const ICON_TABLE = 'virtual:zelk-icons'
const ICON_GROUP_ID = '\0zelk-icon-group:'

/** The icon files the sources import by component name. */
function iconsImportedByName(): Set<string> {
  const pkg = fileURLToPath(new URL('./node_modules/lucide-vue-next/dist/esm/', import.meta.url))
  const fileOf = new Map<string, string>()
  for (const m of readFileSync(join(pkg, 'lucide-vue-next.js'), 'utf8').matchAll(/export \{([^}]+)\} from '\.\/icons\/([^']+)\.js'/g)) {
    for (const part of m[1]!.split(',')) fileOf.set(part.replace(/^\s*default as\s*/, '').trim(), m[2]!)
  }
  const used = new Set<string>()
  const walk = (dir: string) => {
    for (const e of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, e.name)
      if (e.isDirectory()) walk(path)
      else if (/\.(ts|vue)$/.test(e.name)) {
        for (const m of readFileSync(path, 'utf8').matchAll(/import\s*(?:type\s*)?\{([^}]+)\}\s*from\s*'lucide-vue-next'/g)) {
          for (const part of m[1]!.split(',')) {
            const file = fileOf.get(part.trim().split(/\s+as\s+/)[0]!.trim())
            if (file) used.add(file)
          }
        }
      }
    }
  }
  walk(src)
  return used
}

interface IconGroups {
  /** The groups' icon file names, each group sorted, the groups in name order. */
  groups: string[][]
  /** Icon file name → its group's chunk, for the icons only the registry reaches. */
  chunkOf: Map<string, string>
  /** The icons the interface imports by name. */
  byName: Set<string>
}

function iconGroups(): IconGroups {
  const byName = iconsImportedByName()
  const dir = fileURLToPath(new URL(`.${ICON_DIR}`, import.meta.url))
  const files = readdirSync(dir)
    .filter((f) => f.endsWith('.js') && f !== 'index.js')
    .map((f) => f.slice(0, -3))
    .sort()
  const groups: string[][] = []
  const chunkOf = new Map<string, string>()
  let current: string[] = []
  let own: string[] = []
  const close = () => {
    if (current.length === 0) return
    const chunk = `icons-${own[0] ?? current[0]}`
    for (const f of own) chunkOf.set(f, chunk)
    chunkOf.set(`${ICON_GROUP_ID}${groups.length}`, chunk)
    groups.push(current)
    current = []
    own = []
  }
  for (const f of files) {
    current.push(f)
    if (!byName.has(f)) own.push(f)
    if (own.length === ICON_GROUP) close()
  }
  close()
  return { groups, chunkOf, byName }
}

/** The registry's name table and the group modules. */
function iconTable(icons: IconGroups): Plugin {
  const dir = fileURLToPath(new URL(`.${ICON_DIR}`, import.meta.url))
  return {
    name: 'zelk-icon-table',
    resolveId(id) {
      if (id === ICON_TABLE) return `\0${ICON_TABLE}`
      if (id.startsWith(ICON_GROUP_ID)) return id
      return undefined
    },
    load(id) {
      if (id === `\0${ICON_TABLE}`) {
        const starts = icons.groups.map((g) => g[0])
        const loaders = icons.groups.map((_, i) => `() => import(${JSON.stringify(ICON_GROUP_ID + i)})`)
        return `export const starts = ${JSON.stringify(starts)}\nexport const groups = [${loaders.join(',')}]\n`
      }
      if (id.startsWith(ICON_GROUP_ID)) {
        // An icon imported by name is reached through a dynamic import: a
        // static one would make the group's chunk take it in, and the
        // screens importing it would then load the whole group.
        const group = icons.groups[Number(id.slice(ICON_GROUP_ID.length))] ?? []
        const path = (f: string) => JSON.stringify(join(dir, `${f}.js`))
        const own = group.filter((f) => !icons.byName.has(f))
        const named = group.filter((f) => icons.byName.has(f))
        return [
          ...own.map((f, i) => `import i${i} from ${path(f)}`),
          `export default {${own.map((f, i) => `${JSON.stringify(f)}: i${i}`).join(',')}}`,
          `export const named = {${named.map((f) => `${JSON.stringify(f)}: () => import(${path(f)})`).join(',')}}`,
          '',
        ].join('\n')
      }
      return undefined
    },
  }
}

// The plugin frame's runtime is one classic script (sandbox-runtime.js) with
// its own Vue and Pinia: a module script would be a CORS load from the
// frame's opaque origin. It is built after the pages, into the same folder.
function sandboxRuntime(outDir: string): Plugin {
  return {
    name: 'zelk-sandbox-runtime',
    apply: 'build',
    async closeBundle() {
      await build({
        configFile: false,
        logLevel: 'warn',
        resolve: { alias: { '@': src } },
        define: {
          'process.env.NODE_ENV': JSON.stringify('production'),
          __VUE_OPTIONS_API__: 'true',
          __VUE_PROD_DEVTOOLS__: 'false',
          __VUE_PROD_HYDRATION_MISMATCH_DETAILS__: 'false',
        },
        build: {
          outDir: fileURLToPath(new URL(outDir, import.meta.url)),
          emptyOutDir: false,
          target: 'es2022',
          copyPublicDir: false,
          lib: { entry: `${src}/plugins/sandbox/runtime.ts`, formats: ['iife'], name: 'ZelkSandboxRuntime', fileName: () => 'sandbox-runtime.js' },
        },
      })
    },
  }
}

// The development marketplace's packages (marketplace/packages/<id>): each
// package's src/index.ts is built into its dist/index.js, the file its
// manifest names, as one classic script that takes Vue from the page's global
// (the plugin frame has its own copy) and hands its definition over in
// __ZELK_PLUGIN_EXPORT__. The native build packs and attests those folders.
const MARKETPLACE_PACKAGES = fileURLToPath(new URL('../marketplace/packages', import.meta.url))

function marketplacePackages(): Plugin {
  return {
    name: 'zelk-marketplace-packages',
    apply: 'build',
    async closeBundle() {
      const dirs = existsSync(MARKETPLACE_PACKAGES) ? readdirSync(MARKETPLACE_PACKAGES).map((d) => join(MARKETPLACE_PACKAGES, d)) : []
      for (const dir of dirs.filter((d) => existsSync(join(d, 'src/index.ts')))) {
        await build({
          configFile: false,
          logLevel: 'warn',
          build: {
            outDir: join(dir, 'dist'),
            emptyOutDir: true,
            target: 'es2022',
            copyPublicDir: false,
            lib: { entry: join(dir, 'src/index.ts'), formats: ['iife'], name: 'plugin', fileName: () => 'index.js' },
            rollupOptions: { external: ['vue'], output: { globals: { vue: 'Vue' } } },
          },
        })
      }
    },
  }
}

export default defineConfig(({ mode }) => {
  const icons = iconGroups()
  return {
    plugins: [vue(), iconTable(icons), userSelectPrefixCheck(), sandboxRuntime(mode === 'e2e' ? '../e2e/artifacts/web-dist' : 'dist'), ...(mode === 'e2e' ? [] : [marketplacePackages()])],
    base: '/',
    resolve: { alias: { '@': src } },
    css: { transformer: 'lightningcss', lightningcss: { targets: cssTargets } },
    build: {
      cssMinify: 'lightningcss',
      // The e2e build adds the UI kit page and goes to its own folder.
      outDir: mode === 'e2e' ? '../e2e/artifacts/web-dist' : 'dist',
      emptyOutDir: true,
      target: 'es2022',
      assetsInlineLimit: 0,
      // No modulepreload links: the web view keeps no memory cache, so each
      // preloaded module was fetched a second time when the page imported it.
      modulePreload: false,
      rollupOptions: {
        input: {
          index: fileURLToPath(new URL('./index.html', import.meta.url)),
          sandbox: fileURLToPath(new URL('./sandbox.html', import.meta.url)),
          ...(mode === 'e2e'
            ? {
                kit: fileURLToPath(new URL('./tests/e2e-kit/kit.html', import.meta.url)),
                sandboxHost: fileURLToPath(new URL('./tests/e2e-sandbox/host.html', import.meta.url)),
              }
            : {}),
        },
        output: {
          manualChunks(id: string) {
            if (id.includes('node_modules/@vue/') || id.includes('node_modules/vue/') || id.includes('node_modules/vue-router/')) return 'vue'
            if (id.includes('node_modules/pinia/')) return 'pinia'
            if (id.includes('/src/native/') && !id.includes('/src/native/mock/')) return 'native'
            if (id.startsWith(ICON_GROUP_ID)) return icons.chunkOf.get(id)
            const at = id.indexOf(ICON_DIR)
            if (at >= 0) return icons.chunkOf.get(id.slice(at + ICON_DIR.length, -3))
            // The code every icon imports, in a chunk of its own (not the
            // package's index, which names every icon).
            if (/node_modules\/lucide-vue-next\/dist\/esm\/(createLucideIcon|Icon|defaultAttributes|shared\/)/.test(id)) return 'lucide'
            return undefined
          },
        },
      },
    },
    test: {
      environment: 'jsdom',
      include: ['tests/**/*.test.ts'],
      setupFiles: ['tests/setup.ts'],
      // Each jsdom worker holds up to about 800 MB: on a machine busy with
      // native builds one worker per core ran it out of memory, so workers are
      // bounded by the memory free at the start (VITEST_MAX_WORKERS still wins).
      maxWorkers: Math.max(1, Math.min(availableParallelism() - 1, Math.floor(freemem() / 2 ** 30))),
      // A case's first import of a view loads dozens of modules through the
      // transform; on a busy machine that alone takes several seconds, so the
      // defaults (5 s a case, 10 s a hook) failed sound cases. A hung case
      // still fails.
      testTimeout: 20_000,
      hookTimeout: 30_000,
    },
  }
})
