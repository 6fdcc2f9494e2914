// The contacts' birthdays in a range of days (each year of the range), with
// the age when the year is known and, when asked, the contact's picture, as
// due items of the calendar and the Today page.
import { t } from '@/i18n'
import { birthdayInYear, keyParts, parseBirthday } from '@/services/dates'
import type { PluginContext } from '@/plugins/context'
import type { DueSource } from '@/plugins/extensions/dueItems'
import { text, type DueDb, type DueItem } from '@/services/dueItems'
import { contactDisplayName, isSafeAvatar } from './fields'
import { chunks, marks } from '../rows'

export const BIRTHDAY_LIMIT = 5000
const AVATAR_BATCH = 400

export async function dueBirthdays(db: DueDb, from: string | null, to: string, avatars: boolean): Promise<DueItem[]> {
  const rows = await db.query(`SELECT id, first_name, last_name, company, email, birthday FROM contacts WHERE deleted_at IS NULL AND birthday IS NOT NULL AND birthday != '' LIMIT ${BIRTHDAY_LIMIT}`)
  const lo = from ?? to
  const [y0] = keyParts(from ?? to)
  const [y1] = keyParts(to)
  const items: DueItem[] = []
  for (const r of rows) {
    const b = parseBirthday(text(r.birthday))
    if (!b) continue
    // A contact with nothing to name it by (one known only by its phone) is called "Unnamed", not left blank in the title.
    const name = contactDisplayName({ firstName: text(r.first_name), lastName: text(r.last_name), company: text(r.company), email: text(r.email) }) || t('contacts.unnamed')
    for (let y = y0; y <= y1; y++) {
      const key = birthdayInYear(b, y)
      if (key < lo || key > to) continue
      const age = b.year !== null && y - b.year > 0 ? y - b.year : null
      items.push({
        kind: 'birthday',
        id: text(r.id),
        title: age !== null ? t('calendar.birthdayAge', { name, n: age }) : t('calendar.birthdayOf', { name }),
        dueKey: key,
        priority: 'none',
        done: false,
        subtitle: '',
        linkType: 'contact',
      })
    }
  }
  if (avatars && items.length) {
    const ids = [...new Set(items.map((i) => i.id))]
    const found = new Map<string, string>()
    for (const batch of chunks(ids, AVATAR_BATCH)) {
      try {
        const got = await db.query(`SELECT id, avatar FROM contacts WHERE id IN (${marks(batch.length)})`, batch)
        for (const g of got) if (isSafeAvatar(g.avatar)) found.set(text(g.id), text(g.avatar))
      } catch {
        break
      }
    }
    for (const it of items) {
      const a = found.get(it.id)
      if (a) it.avatar = a
    }
  }
  return items
}

/** The reader the feature registers: its items of a range, from its own tables. */
export const birthdaysDueSource = (ctx: PluginContext): DueSource => ({ kind: 'birthday', read: (from, to, { avatars }) => dueBirthdays(ctx.db, from, to, avatars) })
