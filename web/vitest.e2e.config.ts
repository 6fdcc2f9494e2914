// Browser tests: Chromium through playwright-core against the e2e build.
import { defineConfig } from 'vitest/config'
import { fileURLToPath, URL } from 'node:url'

export default defineConfig({
  resolve: {
    alias: [{ find: /^playwright-core$/, replacement: fileURLToPath(new URL('./node_modules/playwright-core/index.mjs', import.meta.url)) }],
  },
  test: {
    root: fileURLToPath(new URL('..', import.meta.url)),
    include: ['e2e/web/**/*.test.ts'],
    environment: 'node',
    // Generous: the suite runs beside native builds on loaded CI machines, where one case took over 30 s.
    testTimeout: 60000,
    hookTimeout: 120000,
    // A poll waits as long as a locator does (10 s): the cases check what the
    // program does, not how fast; a one-second poll failed a keyboard move on
    // a loaded machine.
    expect: { poll: { timeout: 10000 } },
    fileParallelism: false,
    globalSetup: [fileURLToPath(new URL('../e2e/web/globalSetup.ts', import.meta.url))],
  },
})
