// A search for a number in the contacts at 100,000 contacts, beside its floor
// measured in the same run: the same search answered by the word index. Both
// go the program's road: the contacts' own search (searchContacts) through a
// plugin context whose commands reach the test build's headless runner
// (build/bin/zelk-commands) over its line protocol. The number search reads
// a range of the phone index table; the old road (six nested REPLACE()s of every phone
// under LIKE) is timed beside it for comparison. It prints the medians and
// the ratios to the floor (target: a number search ≤ 3× the floor).
//
// It is a benchmark, not a test: the ratios matter, not the absolute times.
// Run after a build, from web/: npx vitest run -c ../bench/contacts_search.config.ts
// (CONTACTS=10000 for a smaller book).
import { it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { setBackend } from '@/native'
import { createPluginContext } from '@/plugins/context'
import { ContactService, migrateContacts } from '@/plugins-builtin/contacts/service'
import { CONTACTS_PLUGIN_ID } from '@/plugins-builtin/contacts/store'
import { searchContacts, SEARCH_FIELDS } from '@/plugins-builtin/contacts/search'
import { startLineRunner } from '../web/tests/native/runner'

const COUNT = Number(process.env.CONTACTS ?? 100_000)
const ROUNDS = 25
const FAMILY = ['Nguyễn', 'Trần', 'Lê', 'Phạm', 'Hoàng', 'Vũ', 'Đặng', 'Bùi']
const GIVEN = ['An', 'Bình', 'Chi', 'Dũng', 'Hà', 'Hùng', 'Lan', 'Mai', 'Nam', 'Phương', 'Quân', 'Trang']
/** The number search before the phone index, for comparison. */
const OLD_DIGITS = (col: string) => `REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(${col}, ' ', ''), '.', ''), '-', ''), '(', ''), ')', ''), '+', '')`

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!

async function timed(run: () => Promise<unknown>): Promise<number> {
  await run()
  const ms: number[] = []
  for (let i = 0; i < ROUNDS; i++) {
    const t0 = performance.now()
    await run()
    ms.push(performance.now() - t0)
  }
  return median(ms)
}

it(`searches ${COUNT} contacts for a number`, async () => {
  const runner = await startLineRunner()
  try {
    setActivePinia(createPinia())
    setBackend({
      invoke: async (cmd, args) => {
        const a = await runner.call(cmd, args)
        if ('err' in a) throw a.err
        return a.ok
      },
    })
    const ctx = createPluginContext(CONTACTS_PLUGIN_ID, '1.0.0')
    await migrateContacts(ctx.db)
    const svc = new ContactService(ctx.db)
    const phoneOf = (i: number) => `+84 9${String(i * 7919 % 100_000_000).padStart(8, '0')}`.replace(/(\d{3})(\d{3})(\d{3})$/, '$1 $2 $3')
    const t = new Date().toISOString()
    for (let from = 0; from < COUNT; from += 1000) {
      const statements = []
      for (let i = from; i < Math.min(COUNT, from + 1000); i++) {
        const extra = i % 3 === 0 ? [{ kind: 'phone' as const, label: 'work', value: `028 ${String(i).padStart(8, '0')}` }] : []
        statements.push({
          sql: 'INSERT INTO contacts (id, first_name, last_name, email, phone, company, extra_fields, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)',
          params: [`c${i}`, `${GIVEN[i % GIVEN.length]} ${i}`, FAMILY[i % FAMILY.length], `nguoi${i}@example.vn`, phoneOf(i), `Công ty ${i % 500}`, extra.length ? JSON.stringify(extra) : null, t, t],
        })
      }
      await ctx.db.executeBatch(statements)
    }
    // Rows written straight into the table get their phone index as at a start; the word index is built by its first search.
    const filled = await svc.fillPhoneDigits()
    if (filled !== COUNT) throw new Error(`phone index of ${filled} rows, not ${COUNT}`)
    await ctx.db.ftsSearch('contacts', SEARCH_FIELDS, ['id'], 'nguoi1', { filter: { deleted_at: null }, limit: 10 })
    const target = Math.floor(COUNT * 0.61)
    const digits = phoneOf(target).replace(/\D/g, '').slice(-7)
    const floor = await timed(() => searchContacts(ctx.db, svc, `nguoi${target}`))
    const number = await timed(() => searchContacts(ctx.db, svc, digits))
    const missing = await timed(() => searchContacts(ctx.db, svc, '5550001119'))
    const old = await timed(() =>
      ctx.db.query(`SELECT id FROM contacts WHERE deleted_at IS NULL AND phone != '' AND (${OLD_DIGITS('phone')} LIKE ? ESCAPE '\\' OR (${OLD_DIGITS('phone')} LIKE '84%' AND '0' || SUBSTR(${OLD_DIGITS('phone')}, 3) LIKE ? ESCAPE '\\')) LIMIT 10`, [`%5550001119%`, `%5550001119%`]),
    )
    const found = (await searchContacts(ctx.db, svc, digits)).map((c) => c.id)
    const line = (label: string, ms: number) => `${label.padEnd(58)}${ms.toFixed(2).padStart(9)} ms${(ms / floor).toFixed(1).padStart(8)}×`
    console.log(
      [
        `contacts search at ${COUNT} contacts, headless runner of the test build, median of ${ROUNDS}`,
        line('floor: a word search (the word index), one contact found', floor),
        line(`a number search, one contact found (${found.join(', ')})`, number),
        line('a number search, no contact found', missing),
        line('the old road alone (nested REPLACE()s), nothing found', old),
        'target: a number search ≤ 3× the floor',
      ].join('\n'),
    )
  } finally {
    setBackend(null)
    await runner.close()
  }
})
