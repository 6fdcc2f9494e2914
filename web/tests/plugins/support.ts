// The browser mock over sql.js as the command backend of a test, with every
// call recorded.
import initSqlJs from 'sql.js'
import { createRequire } from 'node:module'
import { dirname, join } from 'node:path'
import { vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { setBackend, type Backend } from '@/native'
import { createMockBackend } from '@/native/mock/index'
import { memoryStore } from '@/native/mock/store'
import { installCatalogue, currentLanguage } from '@/i18n'
import en from '@/i18n/en'

const require = createRequire(import.meta.url)
const sqlDir = dirname(require.resolve('sql.js/dist/sql-wasm.wasm'))

export interface Recorded {
  calls: [string, Record<string, unknown>][]
  backend: Backend
  /** Makes the next calls of a command fail with a text. */
  failWith: Map<string, string>
  /** Answers a command in place of the mock. */
  answers: Map<string, (args: Record<string, unknown>) => unknown>
}

export async function mockBackend(): Promise<Recorded> {
  installCatalogue('en', en)
  currentLanguage.value = 'en'
  setActivePinia(createPinia())
  const sql = await initSqlJs({ locateFile: (f: string) => join(sqlDir, f) })
  const inner = await createMockBackend({ sql, store: memoryStore() })
  const rec: Recorded = { calls: [], failWith: new Map(), answers: new Map(), backend: inner }
  rec.backend = {
    invoke: async (cmd, args) => {
      rec.calls.push([cmd, args])
      const fail = rec.failWith.get(cmd)
      if (fail !== undefined) throw fail
      const answer = rec.answers.get(cmd)
      if (answer) return answer(args)
      return inner.invoke(cmd, args)
    },
  }
  setBackend(rec.backend)
  return rec
}

/** A fresh backend and an empty local storage, with the expected error and warning logs silenced. */
export async function freshBackend(): Promise<Recorded> {
  localStorage.clear()
  vi.spyOn(console, 'error').mockImplementation(() => {})
  vi.spyOn(console, 'warn').mockImplementation(() => {})
  return mockBackend()
}
