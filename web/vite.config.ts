// Build of the web interface: web/dist holds index.html, sandbox.html and hashed
// module scripts under /assets/, each a separate file (the page's policy only
// admits scripts by their hash, so nothing may be inlined).
import { defineConfig } from 'vitest/config'
import vue from '@vitejs/plugin-vue'
import { fileURLToPath, URL } from 'node:url'

export default defineConfig(({ mode }) => ({
  plugins: [vue()],
  base: '/',
  resolve: { alias: { '@': fileURLToPath(new URL('./src', import.meta.url)) } },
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
        ...(mode === 'e2e' ? { kit: fileURLToPath(new URL('./tests/e2e-kit/kit.html', import.meta.url)) } : {}),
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
