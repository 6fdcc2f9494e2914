// The occurrence cache that the native reminder pass reads: the occurrences
// of recurring series from a day ago to 14 days ahead; each refresh makes
// the cache hold exactly those, writing only the rows that changed, in one
// transaction. Refreshes come debounced after changes, at start and every
// six hours; opening or moving the calendar does not refresh it. Also
// `listOccurrences`, the day's occurrences for views that do not load the
// calendar store.
import { expandEvents, OCCURRENCE_CACHE_DAYS, byStart } from './expand'
import { EventService } from './eventService'
import type { CalendarDb, CalendarLogger } from './schema'
import type { CalendarEvent, Occurrence } from './model'
import { DAY_MS, dateKeyIn, toIso } from './time'
import { errorText } from '@/services/errors'

export const CACHE_DEBOUNCE_MS = 400
export const CACHE_INTERVAL_MS = 6 * 3_600_000
/** How long after the plugin's start its first refresh waits. */
export const CACHE_START_DELAY_MS = 5_000

export async function refreshOccurrenceCache(service: EventService, now = Date.now()): Promise<number> {
  const from = now - DAY_MS
  const to = now + OCCURRENCE_CACHE_DAYS * DAY_MS
  const rows = await service.getRecurringRows(toIso(from), toIso(to))
  const occurrences = expandEvents(rows, from, to)
  await service.writeOccurrenceCache(
    occurrences.map((o) => ({
      key: o.key,
      event_id: o.eventId,
      title: o.title,
      start_at: o.startAt,
      end_at: o.endAt,
      all_day: o.allDay ? 1 : 0,
      location: o.location,
      reminder_minutes: o.reminderMinutes,
    })),
  )
  return occurrences.length
}

export interface CacheRefresher {
  /** A refresh 400 ms after the last of a burst of calls. */
  schedule(): void
  /** A refresh now (or after `delayMs`) and every six hours, until `stop`. */
  start(delayMs?: number): void
  stop(): void
  /** Settles when no refresh runs or waits to run again. */
  idle(): Promise<void>
}

/**
 * The refreshes run one at a time: a change while one runs (its read may
 * have missed the change) makes another run after it, so a refresh that read
 * before a write never writes last.
 */
export function createCacheRefresher(service: () => EventService | null, logger: CalendarLogger): CacheRefresher {
  let debounce: ReturnType<typeof setTimeout> | null = null
  let interval: ReturnType<typeof setInterval> | null = null
  let running: Promise<void> | null = null
  let again = false
  const refresh = () => {
    if (running) {
      again = true
      return
    }
    running = (async () => {
      do {
        again = false
        const s = service()
        if (!s) return
        await refreshOccurrenceCache(s).catch((err: unknown) => logger.warn(`occurrence cache: ${errorText(err)}`))
      } while (again)
    })().finally(() => (running = null))
  }
  return {
    schedule() {
      if (debounce) clearTimeout(debounce)
      debounce = setTimeout(() => {
        debounce = null
        refresh()
      }, CACHE_DEBOUNCE_MS)
    },
    start(delayMs = 0) {
      if (interval) clearInterval(interval)
      if (delayMs > 0) {
        // A write meanwhile schedules its own refresh, which this one joins.
        if (debounce) clearTimeout(debounce)
        debounce = setTimeout(() => {
          debounce = null
          refresh()
        }, delayMs)
      } else refresh()
      interval = setInterval(refresh, CACHE_INTERVAL_MS)
    },
    stop() {
      if (debounce) clearTimeout(debounce)
      if (interval) clearInterval(interval)
      debounce = interval = null
    },
    async idle() {
      while (running) await running
    },
  }
}

export interface ListOptions {
  external?: boolean
  /** Whether subscribed calendars are shown (the `showExternal` setting). */
  showExternal?: () => Promise<boolean>
  /** The event rows of the enabled subscribed calendars for a range. */
  externalRows?: (from: number, to: number, days: { first: string; last: string }) => Promise<CalendarEvent[]>
}

/** Own occurrences of [from, to), and those of subscribed calendars when they are shown. */
export async function listOccurrences(from: number, to: number, db: CalendarDb, options: ListOptions = {}): Promise<Occurrence[]> {
  const days = { first: dateKeyIn(from), last: dateKeyIn(to - 1) }
  const rows = await new EventService(db).getEventsInRange(toIso(from), toIso(to), days)
  const own = expandEvents(rows, from, to)
  let include = options.external
  if (include === undefined) include = options.showExternal ? await options.showExternal().catch(() => true) : true
  if (!include || !options.externalRows) return own
  try {
    const ext = await options.externalRows(from, to, days)
    if (ext.length === 0) return own
    return [...own, ...expandEvents(ext, from, to)].sort(byStart)
  } catch {
    return own
  }
}
