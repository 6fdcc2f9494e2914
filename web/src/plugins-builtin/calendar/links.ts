// How other features see calendar events: the "event" link type (resolve,
// pick and open) and the global search provider, both over the plugin's
// own table through the plugin context.
import { t, currentLanguage } from '@/i18n'
import type { PluginContext } from '@/plugins/context'
import { likePattern, registerLinkType, type LinkSearchHit } from '@/services/links/linkTypes'
import { openFromSearch } from '../openFromSearch'
import { asTimeFormat, formatTime, type TimeFormat } from './engine/display'
import { DAY_MS, eventDays, parseInstant } from './engine/time'
import { CALENDAR_PLUGIN_ID } from './runtime'
import { useCalendarStore } from './store'
import { marks } from '../rows'

type Lang = 'vi' | 'en'
type Row = Record<string, string | number | null>

const lang = (): Lang => (currentLanguage.value === 'en' ? 'en' : 'vi')
const localeOf = (l: Lang) => (l === 'en' ? 'en-US' : 'vi-VN')

/** The first day of an event read as a calendar date (all-day rows float, timed rows are local). */
function firstDayDate(row: { startAt: string; allDay: boolean }): Date | null {
  if (Number.isNaN(parseInstant(row.startAt))) return null
  const [y, m, d] = eventDays({ startAt: row.startAt, endAt: row.startAt, allDay: row.allDay }).first.split('-').map(Number)
  return new Date(y!, m! - 1, d)
}

/** "Fri, 15/03/2024 · all day" or "Fri, 15/03/2024 · 09:00": '' when the start does not read. */
export function eventWhenText(row: { startAt: string; allDay: boolean }, format: TimeFormat, l: Lang): string {
  const day = firstDayDate(row)
  if (!day) return ''
  const date = new Intl.DateTimeFormat(localeOf(l), { weekday: 'short', day: '2-digit', month: '2-digit', year: 'numeric' }).format(day)
  return `${date} · ${row.allDay ? t('calendar.allDay') : formatTime(parseInstant(row.startAt), format, l)}`
}

/** The search result's date: short weekday, short month and day. */
export function eventSearchDay(row: { startAt: string; allDay: boolean }, l: Lang): string {
  const day = firstDayDate(row)
  return day ? new Intl.DateTimeFormat(localeOf(l), { weekday: 'short', month: 'short', day: 'numeric' }).format(day) : ''
}

/**
 * Blank-query order of the picker: upcoming events first (a start not before
 * `now`), then by distance in days from `now`; rows that do not read go last.
 */
export function upcomingFirst<T extends { startAt: string }>(rows: T[], now: number): T[] {
  const rank = (r: T) => {
    const s = parseInstant(r.startAt)
    if (Number.isNaN(s)) return [2, Infinity]
    return [s >= now ? 0 : 1, Math.abs(s - now) / DAY_MS]
  }
  return rows
    .map((r) => ({ r, k: rank(r) }))
    .sort((a, b) => a.k[0]! - b.k[0]! || a.k[1]! - b.k[1]!)
    .map((x) => x.r)
}

const asEvent = (r: Row) => ({ startAt: String(r.start_at ?? ''), allDay: Number(r.all_day) === 1 })
const timeFormatOf = (ctx: PluginContext) => asTimeFormat(ctx.settings.get<unknown>('timeFormat', 'auto'))

/** Opens an event from a link or a search hit; a trashed one offers "Restore and open", a missing one says so. */
export async function openEventById(ctx: PluginContext, id: string): Promise<void> {
  const [row] = await ctx.db.query<Row>('SELECT id, title, start_at, all_day, is_deleted FROM calendar_events WHERE id = ?', [id])
  const store = useCalendarStore()
  if (!row) {
    ctx.notify({ type: 'info', title: t('calendar.eventNotFound'), native: false })
    return
  }
  const ev = asEvent(row)
  if (Number(row.is_deleted) === 1) {
    ctx.notify({
      type: 'info',
      title: t('calendar.eventInTrash'),
      message: t('calendar.eventInTrashMsg', { title: String(row.title ?? '') || t('common.untitledEvent') }),
      native: false,
      action: {
        label: t('calendar.restoreAndOpen'),
        handler: async () => {
          await ctx.ui.navigate('/calendar')
          await store.restoreEvent(id)
          await store.openEvent(id, ev.startAt, ev.allDay)
        },
      },
    })
    return
  }
  openFromSearch(ctx, '/calendar', () => store.openEvent(id, ev.startAt, ev.allDay))
}

export function registerEventLinkType(ctx: PluginContext): () => void {
  return registerLinkType({
    type: 'event',
    owner: CALENDAR_PLUGIN_ID,
    label: t('calendar.event'),
    icon: 'lucide:CalendarDays',
    order: 3,
    async resolve(ids) {
      if (ids.length === 0) return {}
      const rows = await ctx.db.query<Row>(
        `SELECT id, title, start_at, all_day, is_deleted FROM calendar_events WHERE id IN (${marks(ids.length)})`,
        ids,
      )
      const format = timeFormatOf(ctx)
      const out: Record<string, { title: string; subtitle: string; trashed: boolean }> = {}
      for (const r of rows) {
        out[String(r.id)] = { title: String(r.title ?? '') || t('calendar.event'), subtitle: eventWhenText(asEvent(r), format, lang()), trashed: Number(r.is_deleted) === 1 }
      }
      return out
    },
    async search(query, limit) {
      try {
        const blank = query.trim() === ''
        const rows: Row[] = blank
          ? upcomingFirst(
              (await ctx.db.query<Row>('SELECT id, title, start_at, all_day, location FROM calendar_events WHERE is_deleted = 0')).map((r) => ({ ...r, startAt: String(r.start_at ?? '') })),
              Date.now(),
            ).slice(0, limit)
          : await ctx.db.query<Row>(
              "SELECT id, title, start_at, all_day, location FROM calendar_events WHERE is_deleted = 0 AND (title LIKE ? ESCAPE '\\' OR location LIKE ? ESCAPE '\\') ORDER BY start_at DESC LIMIT ?",
              [likePattern(query), likePattern(query), limit],
            )
        const format = timeFormatOf(ctx)
        return rows.map(
          (r): LinkSearchHit => ({
            id: String(r.id),
            title: String(r.title ?? '') || t('calendar.event'),
            subtitle: [eventWhenText(asEvent(r), format, lang()), String(r.location ?? '')].filter((x) => x !== '').join(' · '),
          }),
        )
      } catch {
        return []
      }
    },
    open: (id) => openEventById(ctx, id),
  })
}

export function registerEventSearch(ctx: PluginContext): void {
  ctx.search.register({
    label: t('common.calendar'),
    icon: '📅',
    async query(q) {
      try {
        const hits = await ctx.db.ftsSearch<Row>(
          'calendar_events',
          ['title', 'description', 'location'],
          ['id', 'title', 'start_at', 'end_at', 'all_day', 'location', 'is_deleted'],
          q,
          { filter: { is_deleted: 0 }, limit: 10 },
        )
        return hits.map((h) => ({
          id: String(h.id),
          title: String(h.title ?? '') || t('common.untitledEvent'),
          subtitle: [eventSearchDay(asEvent(h), lang()), String(h.location ?? '')].filter((x) => x !== '').join(' · '),
          icon: '📅',
          route: '/calendar',
          action: () => void openEventById(ctx, String(h.id)),
        }))
      } catch {
        return []
      }
    },
  })
}
