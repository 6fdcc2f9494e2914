// The contacts' number search benchmark (contacts_search.bench.ts) under
// vitest, so that it runs the interface's own modules on the test build's
// headless runner. Run from web/: npx vitest run -c ../bench/contacts_search.config.ts
// (a plain object: this folder has no packages of its own to import from).
import { fileURLToPath } from 'node:url'

const web = (p: string) => fileURLToPath(new URL(`../web/${p}`, import.meta.url))

export default {
  resolve: { alias: { '@': web('src'), vitest: web('node_modules/vitest'), pinia: web('node_modules/pinia') } },
  test: {
    root: fileURLToPath(new URL('..', import.meta.url)),
    include: ['bench/contacts_search.bench.ts'],
    environment: 'jsdom',
    testTimeout: 1_800_000,
    hookTimeout: 1_800_000,
  },
}
