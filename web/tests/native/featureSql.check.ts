// @vitest-environment node
// Every SQL statement the built-in features send, through the real native
// commands. The unit run (`npm run test:unit`) writes each plugin statement
// the browser mock answered, with the very parameters the features' own
// tests gave it, one session per test backend (ZELK_FEATURE_SQL_LOG). Here
// the sessions are sent again, in their order, to the test build's headless
// runner, a fresh one per session, under the same plugin ids: each statement
// of a built-in feature that the mock answered must answer natively too.
// Sessions are chosen so that every distinct statement text is sent at least
// once, and each is sent only up to its last statement that is needed.
import { describe, it, expect } from 'vitest'
import { existsSync, readdirSync, readFileSync } from 'node:fs'
import { join, relative, resolve } from 'node:path'
import { hasRunner, startLineRunner } from './runner'

const WEB = resolve(import.meta.dirname, '../..')
const LOG = resolve(WEB, process.env.ZELK_FEATURE_SQL_LOG ?? 'node_modules/.cache/zelk-feature-sql')
/** Runners at once: each is a process of its own with its database. */
const PARALLEL = 4

interface Call {
  session: string
  file: string
  test: string
  cmd: string
  args: { pluginId?: string; sql?: string; table?: string; query?: string; statements?: { sql: string }[] }
  /** Sent by the program's code (a test's own statements only set the scene). */
  byProgram: boolean
  err?: string
}

/** The plugin ids of the built-in features, from their manifests. */
function featureIds(): Set<string> {
  const root = join(WEB, 'src/plugins-builtin')
  const ids = new Set<string>()
  for (const dir of readdirSync(root, { withFileTypes: true })) {
    const manifest = join(root, dir.name, 'plugin.json')
    if (dir.isDirectory() && existsSync(manifest)) ids.add((JSON.parse(readFileSync(manifest, 'utf8')) as { id: string }).id)
  }
  return ids
}

function readSessions(): Map<string, Call[]> {
  const sessions = new Map<string, Call[]>()
  if (!existsSync(LOG)) return sessions
  for (const name of readdirSync(LOG).filter((n) => n.endsWith('.jsonl')).sort()) {
    for (const line of readFileSync(join(LOG, name), 'utf8').split('\n')) {
      if (!line) continue
      const call = JSON.parse(line) as Call
      const list = sessions.get(call.session) ?? []
      list.push(call)
      sessions.set(call.session, list)
    }
  }
  return sessions
}

/** The text a call sends: its statement, a batch's distinct statements one to a line, or (a search) its table. */
const statementText = (c: Call) => c.args.sql ?? (c.args.statements ? [...new Set(c.args.statements.map((st) => st.sql))].join('\n') : undefined) ?? c.args.table ?? ''
/** What makes two statements the same: the command, the plugin and the text. */
const statementKey = (c: Call) => `${c.cmd}\u0000${c.args.pluginId}\u0000${statementText(c)}`

/** Sessions (each cut after its last needed statement) that together send every distinct answered statement of a feature. */
function plan(sessions: Map<string, Call[]>, features: Set<string>): { calls: Call[]; needed: Set<number> }[] {
  const needed = (c: Call) => c.byProgram && c.err === undefined && features.has(c.args.pluginId ?? '')
  const pool = [...sessions.values()].map((calls) => ({ calls, keys: new Set(calls.filter(needed).map(statementKey)) }))
  const left = new Set(pool.flatMap((p) => [...p.keys]))
  const chosen: { calls: Call[]; needed: Set<number> }[] = []
  while (left.size > 0) {
    // The session that sends the most statements not yet sent.
    let best = pool[0]!
    let bestCount = 0
    for (const p of pool) {
      let fresh = 0
      for (const k of p.keys) if (left.has(k)) fresh++
      if (fresh > bestCount) [best, bestCount] = [p, fresh]
    }
    if (bestCount === 0) break
    pool.splice(pool.indexOf(best), 1)
    const picked = new Set<number>()
    best.calls.forEach((c, i) => {
      if (needed(c) && left.delete(statementKey(c))) picked.add(i)
    })
    chosen.push({ calls: best.calls.slice(0, Math.max(...picked) + 1), needed: picked })
  }
  return chosen
}

interface Failure {
  plugin: string
  cmd: string
  statement: string
  error: string
  from: string
}

const sessions = readSessions()

describe.skipIf(!hasRunner || sessions.size === 0)("the built-in features' SQL on the native commands", () => {
  it('answers every statement the browser mock answered', async () => {
    const features = featureIds()
    const work = plan(sessions, features)
    const failures: Failure[] = []
    let sent = 0
    const replay = async ({ calls, needed }: (typeof work)[number]) => {
      const runner = await startLineRunner()
      try {
        for (const [i, c] of calls.entries()) {
          // A statement the mock refused changed nothing there: it is not sent.
          if (c.err !== undefined) continue
          const answer = await runner.call(c.cmd, c.args)
          if (!needed.has(i)) continue
          sent++
          if ('err' in answer)
            failures.push({
              plugin: c.args.pluginId ?? '',
              cmd: c.cmd,
              statement: c.args.table !== undefined ? `${c.args.table}: ${c.args.query}` : statementText(c),
              error: answer.err,
              from: `${relative(WEB, c.file)} > ${c.test}`,
            })
        }
      } finally {
        await runner.close()
      }
    }
    const queue = [...work]
    await Promise.all(Array.from({ length: PARALLEL }, async () => {
      for (let next = queue.shift(); next; next = queue.shift()) await replay(next)
    }))
    expect(failures).toEqual([])
    expect(sent).toBeGreaterThan(0)
  }, 600_000)
})
