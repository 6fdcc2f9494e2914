// Build of the web interface: web/dist holds index.html, sandbox.html and hashed
// module scripts under /assets/, each a separate file (the page's policy only
// admits scripts by their hash, so nothing may be inlined).
import { defineConfig } from 'vitest/config'
import { build, type Plugin } from 'vite'
import vue from '@vitejs/plugin-vue'
import { fileURLToPath, URL } from 'node:url'
import { readdirSync, readFileSync } from 'node:fs'
import { join } from 'node:path'

const src = fileURLToPath(new URL('./src', import.meta.url))

// The icon set: about 1,700 modules, all reachable through the registry's
// glob in src/ui/icons.ts (plugins name their icons by text at run time).
// One chunk per icon made as many files and build lines; instead the icons
// only the registry reaches are grouped by name, ICON_GROUP neighbours to a
// chunk ("file-*", "folder-*" sit together). Icons the interface imports by
// name stay out of the groups, so a screen that shows one does not load its
// neighbours with it.
const ICON_DIR = '/node_modules/lucide-vue-next/dist/esm/icons/'
const ICON_GROUP = 12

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

/** Icon file name → the name of its group's chunk, for the icons only the registry reaches. */
function iconGroups(): Map<string, string> {
  const byName = iconsImportedByName()
  const dir = fileURLToPath(new URL(`.${ICON_DIR}`, import.meta.url))
  const files = readdirSync(dir)
    .filter((f) => f.endsWith('.js') && f !== 'index.js')
    .map((f) => f.slice(0, -3))
    .filter((f) => !byName.has(f))
    .sort()
  const groups = new Map<string, string>()
  for (let i = 0; i < files.length; i += ICON_GROUP) {
    const name = `icons-${files[i]}`
    for (const f of files.slice(i, i + ICON_GROUP)) groups.set(f, name)
  }
  return groups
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

export default defineConfig(({ mode, command }) => {
  const icons = command === 'build' ? iconGroups() : new Map<string, string>()
  return {
    plugins: [vue(), sandboxRuntime(mode === 'e2e' ? '../e2e/artifacts/web-dist' : 'dist')],
    base: '/',
    resolve: { alias: { '@': src } },
    build: {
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
            const at = id.indexOf(ICON_DIR)
            if (at >= 0) return icons.get(id.slice(at + ICON_DIR.length, -3))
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
    },
  }
})
