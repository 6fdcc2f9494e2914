// The subscribed-calendar half of the calendar store: the subscriptions and
// their download states, the feed events of the loaded range and their
// occurrences, and the actions the dialog, the side pane and the settings
// page call. Mixed into `useCalendarStore`, which hands over what it needs of
// the own-event half (the loaded range, the selection, event creation).
import { computed, ref, shallowRef, type ComputedRef } from 'vue'
import { t } from '@/i18n'
import { calendarRuntime } from './runtime'
import { expandEvents } from './engine/expand'
import type { CalendarEvent, Occurrence } from './engine/model'
import {
  EXTERNAL_FAIL_NOTIFY,
  HOLIDAY_COLOR,
  countryDisplayName,
  errorCode,
  externalErrorText,
  feedRowsFromIcs,
  holidayFeedUrl,
  looksLikeCalendar,
  normalizeFeedUrl,
  type CalendarSource,
  type ExternalEvent,
  type FetchIcsResult,
  type RefreshResult,
  type SourceInput,
  type SourcePatch,
  type SourceState,
} from './engine/externalService'
import { allDayBounds, deviceZone, eventDays } from './engine/time'

export interface ExternalStoreDeps {
  isLoaded(): boolean
  loadRange: ComputedRef<{ from: string; to: string }>
  loadedDays: ComputedRef<{ first: string; last: string }>
  activeOccurrence(): Occurrence | null
  clearActive(): void
  findOccurrence(key: string): Occurrence | null
  createEventAt(input: Partial<CalendarEvent>, options?: { focusTitle?: boolean }): Promise<CalendarEvent | null>
}

export interface ProbeResult {
  url: string
  result: FetchIcsResult
  count: number
}

const NO_OCCURRENCES: readonly Occurrence[] = Object.freeze([])

/** An error whose message is one of the feed error codes (shown through `externalErrorText`). */
const codeError = (code: string) => new Error(code)

export function useExternalCalendars(deps: ExternalStoreDeps) {
  const sources = ref<CalendarSource[]>([])
  const sourceStates = ref<Record<string, SourceState>>({})
  const showExternal = ref(true)
  const externalEvents = shallowRef<ExternalEvent[]>([])
  const refreshingIds = ref<string[]>([])
  let sourcesLoaded = false
  let externalNo = 0

  const service = () => calendarRuntime()?.external ?? null
  const enabledSources = computed(() => sources.value.filter((s) => s.enabled && !s.deletedAt))
  const holidaySource = computed(() => sources.value.find((s) => s.kind === 'holiday' && !s.deletedAt) ?? null)
  const isRefreshing = (id: string) => refreshingIds.value.includes(id)

  /**
   * The feed occurrences of the loaded range: only sources still enabled,
   * each in its current colour. No occurrences is always the same list, so
   * that reading the sources or the range again with no feed in it does not
   * make the month's own occurrences be worked out again.
   */
  const externalOccurrences = computed<readonly Occurrence[]>(() => {
    if (!showExternal.value || externalEvents.value.length === 0) return NO_OCCURRENCES
    const colours = new Map(enabledSources.value.map((s) => [s.id, s.color]))
    const rows = externalEvents.value.filter((e) => colours.has(e.sourceId)).map((e) => ({ ...e, color: colours.get(e.sourceId)! }))
    const list = expandEvents(rows, Date.parse(deps.loadRange.value.from), Date.parse(deps.loadRange.value.to))
    return list.length === 0 ? NO_OCCURRENCES : list
  })

  async function loadSources(): Promise<void> {
    const ext = service()
    if (!ext) return
    try {
      const [list, states] = await Promise.all([ext.listSources(), ext.getStates()])
      sources.value = list
      sourceStates.value = states
      sourcesLoaded = true
    } catch (err) {
      console.error('[calendar] loadSources failed:', err)
    }
  }

  async function loadExternal(): Promise<void> {
    if (!deps.isLoaded()) return
    const no = ++externalNo
    const ext = service()
    if (!showExternal.value || !ext) {
      externalEvents.value = []
      return
    }
    try {
      if (!sourcesLoaded) await loadSources()
      const rows = await ext.getEventsInRange(enabledSources.value, deps.loadRange.value.from, deps.loadRange.value.to, deps.loadedDays.value)
      if (no === externalNo) externalEvents.value = rows
    } catch (err) {
      console.error('[calendar] loadExternal failed:', err)
      if (no === externalNo) externalEvents.value = []
    }
  }

  async function setShowExternal(on: boolean, persist = true): Promise<void> {
    if (persist) await calendarRuntime()?.ctx.settings.set('showExternal', on).catch(() => undefined)
    const changed = showExternal.value !== on
    showExternal.value = on
    if (changed) await loadExternal()
  }

  async function loadShowExternal(): Promise<void> {
    let on = true
    try {
      on = (await calendarRuntime()?.ctx.settings.get('showExternal')) !== false
    } catch {
      on = true
    }
    showExternal.value = on
  }

  async function reloadState(id: string) {
    const state = await service()?.getState(id)
    const next = { ...sourceStates.value }
    if (state) next[id] = state
    else delete next[id]
    sourceStates.value = next
  }

  async function refreshSource(id: string, options: { force?: boolean; prefetched?: FetchIcsResult } = {}): Promise<RefreshResult | null> {
    const rt = calendarRuntime()
    const ext = rt?.external
    if (!rt || !ext || !rt.fetchIcs || isRefreshing(id)) return null
    const source = sources.value.find((s) => s.id === id) ?? (await ext.getSource(id))
    if (!source || source.deletedAt || (!source.enabled && !options.force)) return null
    refreshingIds.value = [...refreshingIds.value, id]
    try {
      const result = await ext.refresh(source, rt.fetchIcs, { prefetched: options.prefetched })
      await reloadState(id)
      if (result.ok && !result.notModified) await loadExternal()
      if (!result.ok && result.failCount === EXTERNAL_FAIL_NOTIFY) {
        rt.ctx.notify({
          type: 'warning',
          title: t('calendar.ext.failTitle', { name: source.name || t('calendar.ext.untitled') }),
          message: t('calendar.ext.failMsg', { n: EXTERNAL_FAIL_NOTIFY, error: externalErrorText(result.error) }),
          native: false,
        })
      }
      return result
    } finally {
      refreshingIds.value = refreshingIds.value.filter((x) => x !== id)
    }
  }

  async function refreshAllSources(): Promise<void> {
    for (const s of enabledSources.value) await refreshSource(s.id)
  }

  /** Downloads a URL once without storing it; the answer can be handed to `addSource`. */
  async function probeSource(text: string): Promise<ProbeResult> {
    const url = normalizeFeedUrl(text)
    if (!url) throw codeError('invalid_url')
    const fetchIcs = calendarRuntime()?.fetchIcs
    if (!fetchIcs) throw codeError('network:the calendar is not ready')
    let result: FetchIcsResult
    try {
      result = await fetchIcs({ url, etag: null, lastModified: null })
    } catch (err) {
      throw codeError(errorCode(err))
    }
    if (result.status !== 200 || typeof result.body !== 'string') throw codeError(`http_status:${result.status}`)
    if (!looksLikeCalendar(result.body)) throw codeError('not_calendar')
    return { url, result, count: feedRowsFromIcs(result.body, 'probe').rows.length }
  }

  async function addSource(input: SourceInput, prefetched?: FetchIcsResult): Promise<CalendarSource> {
    const ext = service()
    const url = normalizeFeedUrl(input.url)
    if (!url) throw codeError('invalid_url')
    if (!ext) throw codeError('network:the calendar is not ready')
    const created = await ext.createSource({ ...input, url, name: (input.name ?? '').trim() || t('calendar.ext.untitled') })
    sources.value = [...sources.value, created]
    await refreshSource(created.id, { force: true, prefetched })
    return created
  }

  async function updateSource(id: string, patch: SourcePatch): Promise<void> {
    const ext = service()
    if (!ext) return
    const next = { ...patch }
    if (patch.url !== undefined) {
      const url = normalizeFeedUrl(patch.url)
      if (!url) throw codeError('invalid_url')
      next.url = url
    }
    const before = sources.value.find((s) => s.id === id)
    await ext.updateSource(id, next)
    await loadSources()
    const urlChanged = next.url !== undefined && before?.url !== next.url
    const justEnabled = next.enabled === true && before?.enabled === false && !sourceStates.value[id]?.lastOkAt
    if (urlChanged || justEnabled) await refreshSource(id, { force: true })
    else if (next.enabled !== undefined || next.url !== undefined) await loadExternal()
  }

  const toggleSource = (id: string, on: boolean) => updateSource(id, { enabled: on })

  async function removeSource(id: string): Promise<void> {
    const ext = service()
    if (!ext) return
    await ext.deleteSource(id)
    sources.value = sources.value.filter((s) => s.id !== id)
    const states = { ...sourceStates.value }
    delete states[id]
    sourceStates.value = states
    if (deps.activeOccurrence()?.sourceId === id) deps.clearActive()
    await loadExternal()
  }

  /** Chooses the public-holiday calendar (none removes it); the same subscription is kept when the country changes. */
  async function setHolidayCountry(code: string | null, language = 'en'): Promise<CalendarSource | null> {
    const ext = service()
    if (!ext) return null
    const current = holidaySource.value
    if (!code) {
      if (current) await removeSource(current.id)
      return null
    }
    const url = holidayFeedUrl(code, language)
    if (!url) throw codeError('invalid_url')
    const name = t('calendar.ext.holidayName', { country: countryDisplayName(code, language === 'vi' ? 'vi-VN' : 'en-US') })
    if (current) {
      if (current.country === code && current.url === url) return current
      await ext.updateSource(current.id, { url, name, country: code, enabled: true })
      await loadSources()
      await refreshSource(current.id, { force: true })
      return sources.value.find((s) => s.id === current.id) ?? null
    }
    const created = await ext.createSource({ name, url, kind: 'holiday', country: code, color: HOLIDAY_COLOR })
    sources.value = [...sources.value, created]
    await refreshSource(created.id, { force: true })
    return created
  }

  /** An editable copy of a feed occurrence among the user's own events (no UID, no rule). */
  async function copyToMyCalendar(key: string): Promise<CalendarEvent | null> {
    const occ = deps.findOccurrence(key)
    if (!occ?.external) return null
    const source = sources.value.find((s) => s.id === occ.sourceId)
    const times = occ.allDay ? allDayBounds(eventDays(occ).first, eventDays(occ).last) : { startAt: occ.startAt, endAt: occ.endAt }
    return deps.createEventAt(
      {
        title: occ.title,
        description: occ.description,
        location: occ.location,
        ...times,
        allDay: occ.allDay ? 1 : 0,
        tz: occ.allDay ? null : (occ.tz ?? deviceZone()),
        color: source?.color ?? occ.color,
        icalUid: null,
      },
      { focusTitle: false },
    )
  }

  return {
    sources,
    sourceStates,
    showExternal,
    externalEvents,
    externalOccurrences,
    refreshingIds,
    enabledSources,
    holidaySource,
    loadSources,
    loadExternal,
    setShowExternal,
    loadShowExternal,
    isRefreshing,
    refreshSource,
    refreshAllSources,
    probeSource,
    addSource,
    updateSource,
    toggleSource,
    removeSource,
    setHolidayCountry,
    copyToMyCalendar,
  }
}
