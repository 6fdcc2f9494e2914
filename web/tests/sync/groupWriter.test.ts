// The group writer of the batch handlers: groups of statements sent in
// transactions while more are added, in order, each group's counts answered
// in the order added, and a failed transaction stopping those after it.
import { describe, it, expect } from 'vitest'
import { groupWriter } from '@/services/sync/records'

type Statement = { sql: string; params: unknown[] }
const group = (id: string, n: number): Statement[] => Array.from({ length: n }, (_, i) => ({ sql: `${id}.${i}`, params: [] }))

/** A database whose transactions resolve when the test says so, with a log of what was sent and done. */
function slowDb(failOn: string | null = null) {
  const log: string[] = []
  const waiting: (() => void)[] = []
  return {
    log,
    release: () => waiting.splice(0).forEach((go) => go()),
    executeBatch(statements: { sql: string }[]): Promise<number[]> {
      const tx = statements.map((s) => s.sql).join(' ')
      log.push(`send ${tx}`)
      return new Promise((resolve, reject) => {
        waiting.push(() => {
          log.push(`done ${tx}`)
          if (failOn !== null && statements.some((s) => s.sql === failOn)) reject(new Error('database is locked'))
          else resolve(statements.map((s) => Number(s.sql.split('.')[1]) + 1))
        })
      })
    },
  }
}

const settle = async (db: ReturnType<typeof slowDb>) => {
  for (let i = 0; i < 10; i++) {
    await new Promise((r) => setTimeout(r, 0))
    db.release()
  }
}

describe('groupWriter', () => {
  it('sends a part once it holds enough statements, before the rest is added, and answers each group in order', async () => {
    const db = slowDb()
    const w = groupWriter(db, 3)
    w.add(group('a', 2))
    expect(db.log).toEqual([])
    w.add(group('b', 1))
    await Promise.resolve()
    // the first part went out while the caller goes on building
    expect(db.log).toEqual(['send a.0 a.1 b.0'])
    w.add(group('c', 4))
    w.add(group('d', 1))
    const done = w.finish()
    await settle(db)
    expect(await done).toEqual([[1, 2], [1], [1, 2, 3, 4], [1]])
    // one transaction at a time, in order
    expect(db.log).toEqual(['send a.0 a.1 b.0', 'done a.0 a.1 b.0', 'send c.0 c.1 c.2 c.3', 'done c.0 c.1 c.2 c.3', 'send d.0', 'done d.0'])
  })

  it('answers the failure of a part, and sends none after it', async () => {
    const db = slowDb('b.0')
    const w = groupWriter(db, 1)
    for (const id of ['a', 'b', 'c']) w.add(group(id, 1))
    const done = w.finish().then(
      () => null,
      (err: unknown) => err,
    )
    await settle(db)
    expect(await done).toEqual(new Error('database is locked'))
    expect(db.log.filter((l) => l.startsWith('send'))).toEqual(['send a.0', 'send b.0'])
  })

  it('answers nothing for nothing added', async () => {
    const db = slowDb()
    expect(await groupWriter(db).finish()).toEqual([])
    expect(db.log).toEqual([])
  })
})
