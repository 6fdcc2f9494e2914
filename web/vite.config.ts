// Build of the web interface: web/dist holds index.html, sandbox.html and hashed
// module scripts under /assets/, each a separate file (the page's policy only
// admits scripts by their hash, so nothing may be inlined).
import { defineConfig } from 'vitest/config'
import { build, type Plugin } from 'vite'
import vue from '@vitejs/plugin-vue'
import { fileURLToPath, URL } from 'node:url'

const src = fileURLToPath(new URL('./src', import.meta.url))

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

export default defineConfig(({ mode }) => ({
  plugins: [vue(), sandboxRuntime(mode === 'e2e' ? '../e2e/artifacts/web-dist' : 'dist')],
  base: '/',
  resolve: { alias: { '@': src } },
  build: {
    // The e2e build adds the UI kit page and goes to its own folder.
    outDir: mode === 'e2e' ? '../e2e/artifacts/web-dist' : 'dist',
    emptyOutDir: true,
    target: 'es2022',
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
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
          return undefined
        },
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['tests/**/*.test.ts'],
  },
}))
