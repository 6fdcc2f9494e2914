// The lint's import-cycle check on small trees: which imports make a circle
// (static ones, re-exports, dynamic import(), glob patterns, a .vue file's
// script) and which do not (type-only imports, imports of packages).
import { describe, it, expect, afterAll } from 'vitest'
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { findCycles } from '../../scripts/import-cycles.mjs'

const made: string[] = []
afterAll(() => made.forEach((d) => rmSync(d, { recursive: true, force: true })))

/** The circles of a tree made of these files under src/. */
function check(files: Record<string, string>) {
  const root = mkdtempSync(join(tmpdir(), 'zelk-cycles-'))
  made.push(root)
  const src = join(root, 'src')
  for (const [path, text] of Object.entries(files)) {
    mkdirSync(dirname(join(src, path)), { recursive: true })
    writeFileSync(join(src, path), text)
  }
  return findCycles(src)
}

describe('the import-cycle check', () => {
  it.each([
    ['a static import back', { 'a.ts': "import { b } from './b'\nexport const a = b", 'b.ts': "import { a } from '@/a'\nexport const b = () => a" }],
    ['a re-export back', { 'a.ts': "export { b } from './b'\nexport const a = 1", 'b.ts': "import { a } from './a'\nexport const b = a" }],
    ['a dynamic import back', { 'a.ts': "import { b } from './b'\nexport const a = b", 'b.ts': "export const b = () => import('./a')" }],
    ['a glob that matches the importer', { 'x/index.ts': "import { l } from '../loader'\nexport default l", 'loader.ts': "export const l = import.meta.glob('/src/*/index.ts')" }],
    ['a .vue script', { 'View.vue': "<template><p/></template>\n<script setup lang=\"ts\">\nimport { s } from './store'\n</script>", 'store.ts': "export const s = () => import('./View.vue')" }],
  ])('finds a circle through %s', (_what, files) => {
    const r = check(files)
    expect(r.cycles).toHaveLength(1)
    expect(r.cycles[0]).toHaveLength(3)
  })

  it.each([
    ['type-only imports', { 'a.ts': "import type { B } from './b'\nexport type A = B", 'b.ts': "import { type A } from './a'\nexport type B = A | 1" }],
    ['imports of packages and one-way imports', { 'a.ts': "import { ref } from 'vue'\nimport { b } from './b'\nexport const a = ref(b)", 'b.ts': 'export const b = 1' }],
  ])('passes %s', (_what, files) => {
    const r = check(files)
    expect(r.modules).toBe(2)
    expect(r.cycles).toEqual([])
  })

  it('names every module of a longer circle in order', () => {
    const r = check({ 'a.ts': "import './b'", 'b.ts': "import './c'", 'c.ts': "import './a'" })
    expect(r.cycles).toEqual([['src/a.ts', 'src/b.ts', 'src/c.ts', 'src/a.ts']])
  })
})
