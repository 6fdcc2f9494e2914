// The calendar store: the loaded range of own events, the occurrences and
// their days, the selection, and the actions the views call (optimistic
// single-row edits with rollback, recurring edits by scope, navigation,
// trash, due items). The store holds the rows of the loaded range only (the
// shown days and a margin), each load replacing them. Every load carries a
// number; a result that arrives after a newer load started is dropped, and
// one that a local write overtook is read again once the writes are done.
// Loading does not touch the occurrence cache: only changes schedule it.
import { defineStore } from 'pinia'
import { computed, ref, shallowRef } from 'vue'
import { t, type MessageKey } from '@/i18n'
import { addDays, daysInMonth, keyOf, keyParts, localDateKey, parseDateKey, todayKey } from '@/services/dates'
import { calendarRuntime, CALENDAR_PLUGIN_ID } from './runtime'
import { byStart, compareStarts, expandEvents, expandEventsTimed, occurrenceOf, type TimedOccurrences } from './engine/expand'
import type { CalendarEvent, Occurrence } from './engine/model'
import type { EventPatch } from './engine/eventService'
import { deleteOccurrence as deleteOcc, updateOccurrence as updateOcc, type Scope } from './engine/recurringEdits'
import { dateKeysIn, eventDays, eventDaysAt, parseInstant } from './engine/time'
import { groupDueItemsByDay, type DueItem } from '@/services/dueItems'
import { useExternalCalendars } from './externalStore'
import { exportIcsText, importIcsText, type IcsImportSummary } from './engine/icsFiles'
import type { ImportProgress } from './engine/ics'
import { errorText } from '@/services/errors'

export type CalendarViewKind = 'month' | 'week' | 'day'
export const MAX_DAYS_PER_EVENT = 62

/** All-day before timed, then by start instant, then by start text. */
export function compareOccurrences(a: Occurrence, b: Occurrence): number {
  if (!!a.allDay !== !!b.allDay) return a.allDay ? -1 : 1
  return byStart(a, b)
}

/**
 * Every occurrence under each date it covers (at most 62 from its first),
 * each day's list in order. The list is walked in start order (sorted once
 * when it is not in it), so that each day's list is built in order: its
 * all-day occurrences, then its timed ones. `times` holds the occurrences'
 * start and end instants, index for index, when they are known already.
 */
export function occurrencesByDay(list: Occurrence[], times?: { starts: readonly number[]; ends: readonly number[] }): Map<string, Occurrence[]> {
  const n = list.length
  const starts = times?.starts ?? list.map((o) => parseInstant(o.startAt))
  const ends = times?.ends ?? list.map((o) => parseInstant(o.endAt))
  const before = (i: number, j: number) => compareStarts(starts[i]!, starts[j]!, list[i]!.startAt, list[j]!.startAt)
  let order: number[] | null = null
  for (let i = 1; i < n; i++) {
    if (before(i - 1, i) > 0) {
      order = Array.from({ length: n }, (_, k) => k).sort(before)
      break
    }
  }
  const days = new Map<string, { allDay: Occurrence[]; timed: Occurrence[] }>()
  const put = (k: string, o: Occurrence) => {
    let day = days.get(k)
    if (!day) days.set(k, (day = { allDay: [], timed: [] }))
    ;(o.allDay ? day.allDay : day.timed).push(o)
  }
  const keyIn = dateKeysIn()
  for (let at = 0; at < n; at++) {
    const i = order ? order[at]! : at
    const o = list[i]!
    const { first, last } = eventDaysAt(o, starts[i]!, ends[i]!, undefined, keyIn)
    put(first, o)
    if (last === first) continue
    let k = addDays(first, 1)
    for (let d = 1; d < MAX_DAYS_PER_EVENT && k <= last; d++, k = addDays(k, 1)) put(k, o)
  }
  const map = new Map<string, Occurrence[]>()
  for (const [k, day] of days) map.set(k, day.allDay.length === 0 ? day.timed : day.timed.length === 0 ? day.allDay : [...day.allDay, ...day.timed])
  return map
}

/** Whether two lists hold the same rows in the same order, field by field. */
export function sameRows(a: readonly CalendarEvent[], b: readonly CalendarEvent[]): boolean {
  if (a === b) return true
  if (a.length !== b.length) return false
  for (let i = 0; i < a.length; i++) {
    const x = a[i] as unknown as Record<string, unknown>
    const y = b[i] as unknown as Record<string, unknown>
    if (x === y) continue
    let fields = 0
    for (const k in x) {
      if (x[k] !== y[k]) return false
      fields++
    }
    if (Object.keys(y).length !== fields) return false
  }
  return true
}

export const useCalendarStore = defineStore('calendar', () => {
  const events = shallowRef<CalendarEvent[]>([])
  const view = ref<CalendarViewKind>('month')
  const currentDate = ref(new Date())
  const activeKey = ref<string | null>(null)
  const selectedDate = ref<string | null>(null)
  const loading = ref(false)
  const loadError = ref<string | null>(null)
  const focusTitleFor = ref<string | null>(null)
  const trashedEvents = shallowRef<CalendarEvent[]>([])
  const trashLoaded = ref(false)
  const dueItems = shallowRef<DueItem[]>([])
  const showDueItems = ref(true)
  const viewRange = ref<{ first: string; last: string } | null>(null)
  const loaded = ref(false)
  /** An occurrence or date was opened from outside the view (a link, a search, a new event) since the view was last left. */
  let openedFromOutside = false
  let loadNo = 0
  let dueNo = 0

  const serviceReady = computed(() => calendarRuntime() !== null && loadedTick.value >= 0)
  const loadedTick = ref(0)

  const currentYear = computed(() => currentDate.value.getFullYear())
  const currentMonth = computed(() => currentDate.value.getMonth() + 1)
  const monthStart = computed(() => keyOf(currentYear.value, currentMonth.value, 1))
  const monthEnd = computed(() => keyOf(currentYear.value, currentMonth.value, daysInMonth(currentYear.value, currentMonth.value)))
  const loadedDays = computed(() => viewRange.value ?? { first: addDays(monthStart.value, -7), last: addDays(monthEnd.value, 14) })
  const loadRange = computed(() => ({
    from: parseDateKey(loadedDays.value.first).toISOString(),
    to: parseDateKey(addDays(loadedDays.value.last, 1)).toISOString(),
  }))
  const external = useExternalCalendars({
    isLoaded: () => loaded.value,
    loadRange,
    loadedDays,
    activeOccurrence: () => activeOccurrence.value,
    clearActive: () => (activeKey.value = null),
    findOccurrence: (key) => findOccurrence(key),
    createEventAt: (input, options) => createEventAt(input, options),
  })
  const timedOccurrences = computed<TimedOccurrences>(() => {
    const own = expandEventsTimed(events.value, Date.parse(loadRange.value.from), Date.parse(loadRange.value.to))
    const feeds = external.externalOccurrences.value
    if (!feeds.length) return own
    return {
      list: [...own.list, ...feeds],
      starts: [...own.starts, ...feeds.map((o) => parseInstant(o.startAt))],
      ends: [...own.ends, ...feeds.map((o) => parseInstant(o.endAt))],
    }
  })
  const occurrences = computed(() => timedOccurrences.value.list)
  const eventsByDay = computed(() => occurrencesByDay(timedOccurrences.value.list, timedOccurrences.value))
  const dueItemsByDay = computed(() => (showDueItems.value ? groupDueItemsByDay(dueItems.value) : new Map<string, DueItem[]>()))

  function findOccurrence(keyOrId: string | null): Occurrence | null {
    if (!keyOrId) return null
    const list = occurrences.value
    const hit = list.find((o) => o.key === keyOrId) ?? list.find((o) => o.eventId === keyOrId)
    if (hit) return hit
    const row = events.value.find((e) => e.id === keyOrId)
    return row ? occurrenceOf(row) : null
  }
  const activeOccurrence = computed(() => findOccurrence(activeKey.value))
  const activeMaster = computed(() => {
    const o = activeOccurrence.value
    return o ? (events.value.find((e) => e.id === o.masterId) ?? null) : null
  })
  const activeEventId = computed({
    get: () => activeOccurrence.value?.eventId ?? (activeKey.value && !activeKey.value.includes('::') ? activeKey.value : null),
    set: (v: string | null) => (activeKey.value = v),
  })

  function report(key: MessageKey, err: unknown) {
    console.error('[calendar]', t(key), err)
    // The calendar's own failures stay in the application's list; they are never desktop notifications.
    calendarRuntime()?.ctx.notify({ type: 'error', title: t(key), message: errorText(err), native: false })
  }

  const scheduleCache = () => calendarRuntime()?.cache.schedule()

  // Local writes: how many run, and a mark moved when one begins or ends. A
  // range read during which the mark moved, or that ends while one runs, may
  // hold the rows as they were before that write; it is dropped and the range
  // read again once no write runs.
  let writesRunning = 0
  let writeMark = 0
  let readAfterWrites = false
  async function writing<T>(write: () => Promise<T>): Promise<T> {
    writesRunning++
    writeMark++
    try {
      return await write()
    } finally {
      writesRunning--
      writeMark++
      if (writesRunning === 0 && readAfterWrites) {
        readAfterWrites = false
        void loadOwnEvents()
      }
    }
  }

  // The load under way. The view asks for its range as it mounts and again
  // as its settings and days settle, and a move to another month asks both
  // through the action and through the view's days: a request for the range
  // being read, while no write came since that read began, joins it instead
  // of reading it again. A sync's reload always reads anew.
  let monthLoad: { key: string; mark: number; done: Promise<void> } | null = null
  function loadMonth(opts: { fresh?: boolean } = {}): Promise<void> {
    const key = JSON.stringify([loadedDays.value, showDueItems.value, external.showExternal.value])
    if (!opts.fresh && monthLoad && monthLoad.key === key && monthLoad.mark === writeMark) return monthLoad.done
    const mine = { key, mark: writeMark, done: readMonth() }
    monthLoad = mine
    const clear = () => {
      if (monthLoad === mine) monthLoad = null
    }
    mine.done.then(clear, clear)
    return mine.done
  }

  async function readMonth(): Promise<void> {
    const rt = calendarRuntime()
    if (!rt) return
    loaded.value = true
    void loadDueItems()
    void external.loadExternal()
    await loadOwnEvents()
  }

  async function loadOwnEvents(): Promise<void> {
    const rt = calendarRuntime()
    if (!rt) return
    const no = ++loadNo
    const mark = writeMark
    loading.value = true
    try {
      const rows = await rt.service.getEventsInRange(loadRange.value.from, loadRange.value.to, loadedDays.value)
      if (no !== loadNo) return
      if (mark !== writeMark || writesRunning > 0) {
        if (writesRunning > 0) readAfterWrites = true
        else void loadOwnEvents()
        return
      }
      // The same rows again (a visit back to the month, a reload with
      // nothing changed) keep the list held, and with it the occurrences and
      // days worked out of it.
      if (!sameRows(events.value, rows)) events.value = rows
      loadError.value = null
    } catch (err) {
      console.error('[calendar] loadMonth failed:', err)
      if (no === loadNo) loadError.value = errorText(err)
    } finally {
      if (no === loadNo) loading.value = false
    }
  }

  async function loadDueItems(): Promise<void> {
    const no = ++dueNo
    if (!showDueItems.value) {
      dueItems.value = []
      return
    }
    try {
      const load = calendarRuntime()?.dueItems
      const items = load ? await load(loadedDays.value.first, loadedDays.value.last) : []
      if (no === dueNo) dueItems.value = items
    } catch (err) {
      console.error('[calendar] loadDueItems failed:', err)
      if (no === dueNo) dueItems.value = []
    }
  }

  function setShowDueItems(on: boolean) {
    if (showDueItems.value === on) return
    showDueItems.value = on
    void loadDueItems()
  }

  function setViewRange(first: string | null, last?: string | null) {
    viewRange.value = first && last ? { first, last } : null
  }

  async function occurrencesInRange(from: number, to: number): Promise<Occurrence[]> {
    const rt = calendarRuntime()
    if (!rt) return []
    const rows = await rt.service.getEventsInRange(new Date(from).toISOString(), new Date(to).toISOString(), { first: localDateKey(new Date(from)), last: localDateKey(new Date(to - 1)) })
    return expandEvents(rows, from, to)
  }

  const sortRows = (rows: CalendarEvent[]) => [...rows].sort((a, b) => compareOccurrences(occurrenceOf(a), occurrenceOf(b)))

  async function createEventAt(input: Partial<CalendarEvent>, options: { focusTitle?: boolean } = {}): Promise<CalendarEvent | null> {
    const rt = calendarRuntime()
    if (!rt) return null
    let row: CalendarEvent
    try {
      row = await writing(() => rt.service.createEvent(input))
    } catch (err) {
      report('calendar.createFailed', err)
      return null
    }
    events.value = sortRows([...events.value, row])
    activeKey.value = occurrenceOf(row).key
    if (options.focusTitle) focusTitleFor.value = row.id
    rt.ctx.automation.fire('calendar:event_created', { title: row.title })
    scheduleCache()
    const first = eventDays(row).first
    selectedDate.value = first
    openedFromOutside = true
    const shown = viewRange.value
    if (view.value !== 'month' && shown && (first < shown.first || first > shown.last)) {
      currentDate.value = parseDateKey(first)
      await loadMonth()
    } else if (view.value === 'month' && first.slice(0, 7) !== monthStart.value.slice(0, 7)) {
      currentDate.value = parseDateKey(`${first.slice(0, 7)}-01`)
      await loadMonth()
    }
    activeKey.value = occurrenceOf(row).key
    return row
  }

  /** A new timed event on a date, 09:00 to 10:00 local time, selected with its title focused. */
  function createEvent(dateKey: string): Promise<CalendarEvent | null> {
    const [y, m, d] = keyParts(dateKey)
    const start = new Date(y, m - 1, d, 9, 0)
    const end = new Date(y, m - 1, d, 10, 0)
    return createEventAt({ startAt: start.toISOString(), endAt: end.toISOString(), allDay: 0 }, { focusTitle: true })
  }

  const isFeedId = (id: string) => id.startsWith('ext:')

  async function updateEvent(id: string, patch: EventPatch): Promise<void> {
    const rt = calendarRuntime()
    if (!rt || isFeedId(id)) return
    const before = events.value.find((e) => e.id === id)
    if (before) events.value = sortRows(events.value.map((e) => (e.id === id ? { ...e, ...patch } : e)))
    try {
      await writing(() => rt.service.updateEvent(id, patch))
    } catch (err) {
      if (before) events.value = sortRows(events.value.map((e) => (e.id === id ? before : e)))
      report('calendar.saveFailed', err)
    }
    scheduleCache()
  }

  async function deleteEvent(id: string): Promise<void> {
    const rt = calendarRuntime()
    if (!rt || isFeedId(id)) return
    const before = events.value
    events.value = before.filter((e) => e.id !== id)
    if (activeEventId.value === id) activeKey.value = null
    try {
      await writing(() => rt.service.deleteEvent(id))
    } catch (err) {
      events.value = before
      report('calendar.deleteFailed', err)
      return
    }
    scheduleCache()
    if (trashLoaded.value) await loadTrashed()
  }

  async function updateOccurrence(key: string, patch: EventPatch, scope: Scope = 'this'): Promise<string | null> {
    const rt = calendarRuntime()
    const occ = findOccurrence(key)
    if (!rt || !occ || occ.external) return null
    let next: string | null = null
    try {
      next = await writing(() => updateOcc({ service: rt.service, loadedRow: (id) => events.value.find((e) => e.id === id) }, occ, patch, scope))
      if (next && activeKey.value === key) activeKey.value = next
    } catch (err) {
      report('calendar.saveFailed', err)
      next = null
    }
    await loadMonth()
    scheduleCache()
    return next
  }

  async function deleteOccurrence(key: string, scope: Scope = 'this'): Promise<void> {
    const rt = calendarRuntime()
    const occ = findOccurrence(key)
    if (!rt || !occ || occ.external) return
    try {
      await writing(() => deleteOcc({ service: rt.service, loadedRow: (id) => events.value.find((e) => e.id === id) }, occ, scope))
    } catch (err) {
      report('calendar.deleteFailed', err)
    }
    if (activeKey.value === key) activeKey.value = null
    await loadMonth()
    scheduleCache()
    if (trashLoaded.value) await loadTrashed()
  }

  function openOccurrence(key: string | null) {
    activeKey.value = key
  }

  async function prevMonth() {
    currentDate.value = parseDateKey(addDays(monthStart.value, -1).slice(0, 8) + '01')
    selectedDate.value = null
    await loadMonth()
  }
  async function nextMonth() {
    currentDate.value = parseDateKey(addDays(monthEnd.value, 1))
    selectedDate.value = null
    await loadMonth()
  }
  async function goToday() {
    const today = todayKey()
    if (today.slice(0, 7) !== monthStart.value.slice(0, 7)) selectedDate.value = null
    currentDate.value = new Date()
    await loadMonth()
  }

  async function openEvent(id: string, startAt: string, allDay: boolean) {
    openedFromOutside = true
    if (!Number.isNaN(parseInstant(startAt))) {
      const first = eventDays({ startAt, endAt: startAt, allDay: allDay ? 1 : 0 }).first
      currentDate.value = parseDateKey(view.value === 'month' ? `${first.slice(0, 7)}-01` : first)
      selectedDate.value = first
    }
    activeKey.value = id
    await loadMonth()
    const occ = findOccurrence(id)
    if (occ) activeKey.value = occ.key
  }

  async function loadTrashed() {
    const rt = calendarRuntime()
    if (!rt) return
    trashedEvents.value = await rt.service.listTrashed()
    trashLoaded.value = true
  }
  async function restoreEvent(id: string) {
    const rt = calendarRuntime()
    if (!rt) return
    await writing(() => rt.service.restoreEvent(id))
    scheduleCache()
    await loadTrashed()
    await loadMonth()
  }
  async function permanentDeleteEvent(id: string) {
    const rt = calendarRuntime()
    if (!rt) return
    await rt.service.permanentDeleteEvent(id)
    trashedEvents.value = trashedEvents.value.filter((e) => e.id !== id)
  }
  async function permanentDeleteAllEvents() {
    const rt = calendarRuntime()
    if (!rt) return
    await rt.service.permanentDeleteAllTrashed()
    trashedEvents.value = []
  }

  /** Merges one .ics file's text into the own calendar and shows the result; `progress` hears the events worked through. */
  async function importIcs(text: string, progress?: ImportProgress): Promise<IcsImportSummary> {
    const rt = calendarRuntime()
    if (!rt) throw new Error(t('calendar.loadFailed'))
    const summary = await writing(() => importIcsText(text, rt.service, rt.ctx.db, progress))
    await loadMonth()
    scheduleCache()
    return summary
  }

  /** The own events (not in the trash) as .ics text. */
  async function exportIcs(): Promise<string> {
    const rt = calendarRuntime()
    if (!rt) throw new Error(t('calendar.loadFailed'))
    return exportIcsText(rt.service)
  }

  async function getSyncRecords(since = 0) {
    const rt = calendarRuntime()
    if (!rt) return null
    const own = await rt.service.getEventsForSync(since)
    return rt.external ? [...(await rt.external.getSourcesForSync(since)), ...own] : own
  }

  /** A sync reload: the occurrence cache, and the range when the view has loaded once. */
  function syncReload() {
    scheduleCache()
    if (loaded.value) void loadMonth({ fresh: true })
  }

  /**
   * The view is shown again: it opens on today (the Today button's move),
   * unless something was opened from outside since it was left, which then
   * shows where it is.
   */
  async function reopen() {
    if (openedFromOutside) return
    if (view.value === 'month') return goToday()
    currentDate.value = new Date()
  }
  const wasOpenedFromOutside = () => openedFromOutside

  /** The view was left: the next showing opens on today unless something is opened meanwhile. */
  function left() {
    openedFromOutside = false
  }

  /** Tells the store that the data service now exists (the plugin started). */
  function markReady() {
    loadedTick.value++
  }

  return {
    ...external,
    events,
    view,
    currentDate,
    activeKey,
    selectedDate,
    loading,
    loadError,
    focusTitleFor,
    trashedEvents,
    dueItems,
    showDueItems,
    viewRange,
    serviceReady,
    currentYear,
    currentMonth,
    monthStart,
    monthEnd,
    loadedDays,
    loadRange,
    occurrences,
    eventsByDay,
    dueItemsByDay,
    activeOccurrence,
    activeEvent: activeOccurrence,
    activeMaster,
    activeEventId,
    isLoaded: () => loaded.value,
    isTrashLoaded: () => trashLoaded.value || trashedEvents.value.length > 0,
    findOccurrence,
    openOccurrence,
    loadMonth,
    setViewRange,
    occurrencesInRange,
    createEvent,
    createEventAt,
    updateEvent,
    deleteEvent,
    updateOccurrence,
    deleteOccurrence,
    prevMonth,
    nextMonth,
    goToday,
    openEvent,
    loadTrashed,
    restoreEvent,
    permanentDeleteEvent,
    permanentDeleteAllEvents,
    loadDueItems,
    setShowDueItems,
    getSyncRecords,
    importIcs,
    exportIcs,
    syncReload,
    reopen,
    left,
    wasOpenedFromOutside,
    markReady,
    pluginId: CALENDAR_PLUGIN_ID,
  }
})
