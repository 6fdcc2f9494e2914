// The browser mock over sql.js as the command backend of a test, with every
// call recorded. With ZELK_FEATURE_SQL_LOG set (a folder), the plugin SQL that
// reached the mock is also written there, one backend to a session, for the
// check that sends the same statements to the native commands
// (tests/native/featureSql.check.ts).
import initSqlJs from 'sql.js'
import { appendFileSync, mkdirSync } from 'node:fs'
import { createRequire } from 'node:module'
import { dirname, join } from 'node:path'
import { expect, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { setBackend, type Backend } from '@/native'
import { createMockBackend } from '@/native/mock/index'
import { browserMockWorld } from '@/app/browserMock'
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

const SQL_COMMANDS = new Set(['db_migrate', 'db_query', 'db_execute', 'db_execute_batch', 'db_fts_search', 'db_fts_rebuild'])
const sqlLog = process.env.ZELK_FEATURE_SQL_LOG
let sessions = 0

/** The code between the command layer and the test: a statement the program sends passes through one of these frames. */
const PROGRAM_FRAME = /\/web\/src\/(?!native\/|plugins\/(?:context|nativeCall)\.ts)/

/** Whether the call being made comes from the program's code, not from the test's own statements. */
function sentByProgram(): boolean {
  const limit = Error.stackTraceLimit
  Error.stackTraceLimit = 40
  const stack = new Error().stack ?? ''
  Error.stackTraceLimit = limit
  return PROGRAM_FRAME.test(stack)
}

/** Writes each plugin statement a backend's mock answered, with the outcome and who sent it, to this worker's file. */
function sqlLogger(): ((cmd: string, args: Record<string, unknown>, byProgram: boolean, err: unknown) => void) | null {
  if (!sqlLog) return null
  mkdirSync(sqlLog, { recursive: true })
  const file = join(sqlLog, `${process.pid}.jsonl`)
  const session = `${process.pid}.${++sessions}`
  return (cmd, args, byProgram, err) => {
    const { testPath, currentTestName } = expect.getState()
    const line = { session, file: testPath, test: currentTestName, cmd, args, byProgram, ...(err === undefined ? {} : { err: typeof err === 'string' ? err : err instanceof Error ? err.message : JSON.stringify(err) }) }
    appendFileSync(file, JSON.stringify(line) + '\n')
  }
}

export async function mockBackend(): Promise<Recorded> {
  installCatalogue('en', en)
  currentLanguage.value = 'en'
  setActivePinia(createPinia())
  const sql = await initSqlJs({ locateFile: (f: string) => join(sqlDir, f) })
  const inner = await createMockBackend({ sql, store: memoryStore(), world: browserMockWorld() })
  const rec: Recorded = { calls: [], failWith: new Map(), answers: new Map(), backend: inner }
  const log = sqlLogger()
  rec.backend = {
    invoke: async (cmd, args) => {
      rec.calls.push([cmd, args])
      const fail = rec.failWith.get(cmd)
      if (fail !== undefined) throw fail
      const answer = rec.answers.get(cmd)
      if (answer) return answer(args)
      if (!log || !SQL_COMMANDS.has(cmd)) return inner.invoke(cmd, args)
      const byProgram = sentByProgram()
      try {
        const value = await inner.invoke(cmd, args)
        log(cmd, args, byProgram, undefined)
        return value
      } catch (err) {
        log(cmd, args, byProgram, err)
        throw err
      }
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
