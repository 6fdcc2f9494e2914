// The journal store: the list of pages (read a page at a time, newest
// first, with the streak counted by the database), the open day, typing saved 600 ms
// after the last keystroke (per day, so switching days saves to the day
// typed on), the base text per day that keeps another device's changes apart
// from this editor's, the month shown by the calendar, search, images and
// the trash.
import { defineStore } from 'pinia'
import { computed, ref, shallowRef, watch } from 'vue'
import { t } from '@/i18n'
import type { PluginContext } from '@/plugins/context'
import { todayKey, useToday } from '@/services/dates'
import { registerSyncHandler } from '@/services/sync/records'
import { newId, nowIso } from '../rows'
import { journalRuntime } from './runtime'
import { JOURNAL_ENTITY, JOURNAL_PLUGIN_ID, journalPreview, type JournalEntry, type JournalImage, type JournalMood } from './model'
import { JournalService, type MonthStat, type OnThisDay } from './service'
import { monthRange } from './month'
import { errorText } from '@/services/errors'

export const SAVE_DELAY_MS = 600
export const SEARCH_DELAY_MS = 200
/** Rows of the day list read at a time; scrolling near the end reads the next page. */
export const LIST_PAGE = 100

type Ctx = PluginContext

const service = shallowRef<JournalService | null>(journalRuntime.started())

/** Creates the one service, routes merge leftovers to a notice and registers the sync handlers (the runtime's start). */
export function initJournalStore(ctx: Ctx, svc = new JournalService(ctx)): JournalService {
  service.value = svc
  svc.onImageOverflow = (date, n) =>
    ctx.notify({ type: 'warning', title: t('journal.imgOverflowTitle', { date, n }), message: t('journal.imgOverflowMsg') })
  const store = useJournalStore()
  registerSyncHandler(JOURNAL_ENTITY, {
    upsert: (o) => svc.upsertFromRemote(o),
    softDelete: (id, ms) => svc.softDeleteFromRemote(id, ms),
    reload: () => store.reloadIfLoaded(),
  })
  registerSyncHandler(`${JOURNAL_ENTITY}_purged`, {
    upsert: () => undefined,
    softDelete: (id) => svc.purgeFromRemote(id),
    reload: () => (store.isTrashLoaded() ? store.loadTrashed() : undefined),
  })
  return svc
}

/** Forgets the service (tests and tear-down). */
export function resetJournalService(): void {
  service.value = null
}

function blankEntry(date: string): JournalEntry {
  return { id: '', date, content: '', mood: null, images: [], wordCount: 0, deletedAt: null, createdAt: '', updatedAt: '' }
}

/** Whether a page holds nothing the user wrote or chose. */
export const isEmptyPage = (e: JournalEntry | null): boolean => !e || (e.content.trim() === '' && e.images.length === 0 && e.mood === null)

interface Pending {
  content: string
  mood: JournalMood | null
}

export const useJournalStore = defineStore('journal', () => {
  const today = useToday()
  const entries = ref<JournalEntry[]>([])
  const activeDate = ref(todayKey())
  const activeEntry = ref<JournalEntry | null>(null)
  const entryLoading = ref(false)
  const onThisDay = ref<OnThisDay[]>([])
  const monthStats = ref<MonthStat[]>([])
  const shownMonth = ref<{ year: number; month: number } | null>(null)
  const loading = ref(false)
  const saving = ref(false)
  const saveError = ref<string | null>(null)
  const trashedEntries = ref<JournalEntry[]>([])
  const searchQuery = ref('')
  const searchResults = ref<JournalEntry[] | null>(null)
  const overflowImages = ref<JournalImage[]>([])
  /** Whether older pages than the listed ones exist (the list reads them as it scrolls). */
  const hasMore = ref(false)
  const streak = ref(0)
  const serviceReady = computed(() => service.value !== null)

  let mode: 'none' | 'list' | 'full' = 'none'
  let trashLoaded = false
  const pending = new Map<string, Pending>()
  const bases = new Map<string, string>()
  let timer: ReturnType<typeof setTimeout> | null = null
  let flushChain: Promise<void> = Promise.resolve()
  let selectSeq = 0
  let dayReq = 0
  let monthReq = 0
  let onThisDayReq = 0
  let searchReq = 0
  let listReq = 0
  let streakReq = 0
  let listing: Promise<void> | null = null
  /** Pages trashed here since the list was last read: a page read meanwhile leaves them out. */
  const trashedSinceRead = new Set<string>()
  /** Stats saved while a month request runs, applied to its answer. */
  let savedDuringMonth: MonthStat[] | null = null

  const listedEntries = computed(() => searchResults.value ?? entries.value)

  // ── list, month and "on this day" ──────────────────────────────────────

  async function refreshStreak() {
    const svc = service.value
    if (!svc) return
    const mine = ++streakReq
    try {
      const n = await svc.getStreak(today.value)
      if (mine === streakReq) streak.value = n
    } catch (err) {
      console.warn('[Journal] streak failed:', err)
    }
  }

  /** Reads the list again from the newest page, as many rows as it holds (at least a page), so a reload keeps the place scrolled to. */
  async function readList(svc: JournalService) {
    const mine = ++listReq
    trashedSinceRead.clear()
    const want = Math.max(LIST_PAGE, entries.value.length)
    const [page] = await Promise.all([svc.getPage(today.value, null, want), refreshStreak()])
    if (mine !== listReq) return
    entries.value = page.filter((e) => !trashedSinceRead.has(e.id))
    hasMore.value = page.length === want
  }

  /** Reads the pages after the listed ones: the next page, or every one left (null). */
  function readOn(limit: number | null): Promise<void> {
    const svc = service.value
    const last = entries.value.at(-1)
    if (!svc || !hasMore.value || !last) return Promise.resolve()
    if (listing) return listing.then(() => (limit === null ? readOn(null) : undefined))
    const mine = listReq
    listing = svc
      .getPage(today.value, last.date, limit)
      .then((page) => {
        if (mine !== listReq) return
        // A save meanwhile may have listed a day of this page already.
        const known = new Set(entries.value.map((e) => e.date))
        entries.value = [...entries.value, ...page.filter((e) => !known.has(e.date) && !trashedSinceRead.has(e.id))]
        hasMore.value = limit !== null && page.length === limit
      })
      .finally(() => (listing = null))
    return listing
  }

  const loadMore = () => readOn(LIST_PAGE)
  const loadRest = () => readOn(null)

  async function loadList() {
    const svc = service.value
    if (!svc) return
    if (mode !== 'full') mode = 'list'
    await readList(svc)
  }

  async function loadAll() {
    const svc = service.value
    if (!svc) return
    mode = 'full'
    loading.value = true
    try {
      await readList(svc)
      if (shownMonth.value) await loadMonth(shownMonth.value.year, shownMonth.value.month)
      await selectDate(activeDate.value)
    } finally {
      loading.value = false
    }
  }

  const reloadIfLoaded = () => (mode === 'full' ? loadAll() : mode === 'list' ? loadList() : undefined)
  const isTrashLoaded = () => trashLoaded

  function putStat(list: MonthStat[], s: MonthStat): MonthStat[] {
    const rest = list.filter((x) => x.date !== s.date)
    if (s.wordCount > 0 || s.mood) rest.push(s)
    return rest.sort((a, b) => (a.date < b.date ? -1 : a.date > b.date ? 1 : 0))
  }

  function noteStat(s: MonthStat) {
    savedDuringMonth?.push(s)
    const m = shownMonth.value
    if (!m) return
    const { from, to } = monthRange(m.year, m.month)
    if (s.date >= from && s.date <= to) monthStats.value = putStat(monthStats.value, s)
  }

  async function loadMonth(year: number, month: number) {
    const svc = service.value
    shownMonth.value = { year, month }
    if (!svc) return
    const mine = ++monthReq
    savedDuringMonth = []
    const { from, to } = monthRange(year, month)
    try {
      let stats = await svc.getMonthStats(from, to)
      if (mine !== monthReq) return
      for (const s of savedDuringMonth) if (s.date >= from && s.date <= to) stats = putStat(stats, s)
      monthStats.value = stats
    } catch (err) {
      console.warn('[Journal] loadMonth failed:', err)
      if (mine === monthReq) monthStats.value = []
    } finally {
      if (mine === monthReq) savedDuringMonth = null
    }
  }

  async function loadOnThisDay(date: string) {
    const svc = service.value
    const mine = ++onThisDayReq
    let list: OnThisDay[] = []
    try {
      list = svc ? await svc.getOnThisDay(date) : []
    } catch {
      list = []
    }
    if (mine === onThisDayReq) onThisDay.value = list
  }

  async function loadOverflow(date: string) {
    const svc = service.value
    if (!svc) return
    try {
      const list = await svc.getOverflowImages(date)
      if (activeDate.value === date) overflowImages.value = list
    } catch (err) {
      console.warn('[Journal] load overflow images failed:', err)
    }
  }

  /** Puts a saved page's list record in place (by date, newest first). */
  function putListRecord(e: JournalEntry, preview?: string) {
    const rec: JournalEntry = { ...e, content: '', images: [], preview: preview ?? entries.value.find((x) => x.date === e.date)?.preview }
    const rest = entries.value.filter((x) => x.date !== e.date)
    const last = rest.at(-1)
    // A day older than the pages read yet is listed when its page is read.
    if (hasMore.value && last && e.date < last.date) {
      entries.value = rest
      return
    }
    const i = rest.findIndex((x) => x.date < e.date)
    rest.splice(i < 0 ? rest.length : i, 0, rec)
    entries.value = rest
  }

  // ── the open day ────────────────────────────────────────────────────────

  async function selectDate(date: string) {
    const svc = service.value
    if (!svc) return
    const mine = ++selectSeq
    void loadOnThisDay(date)
    await flushSave()
    if (mine !== selectSeq) return
    const same = date === activeDate.value && !entryLoading.value
    // The editor's text before the read; typing during the read is kept.
    const before = same ? (activeEntry.value?.content ?? '') : null
    if (!same) {
      activeDate.value = date
      activeEntry.value = null
      overflowImages.value = []
      entryLoading.value = true
    }
    void loadOverflow(date)
    const req = ++dayReq
    let page: JournalEntry | null
    try {
      page = await svc.getByDate(date)
    } catch (err) {
      if (req === dayReq) {
        entryLoading.value = false
        saveError.value = errorText(err)
      }
      return
    }
    if (req !== dayReq) return
    entryLoading.value = false
    const open = activeEntry.value
    const editorText = open?.content ?? ''
    if (before !== null && open && !page?.deletedAt && editorText !== before) {
      // Typed during the read: keep it, after the stored text when it only added to it.
      // A day with no page yet keeps the blank page typing made.
      const stored = page ?? open
      const storedText = page?.content ?? ''
      if (editorText.startsWith(before)) {
        bases.set(date, storedText)
        activeEntry.value = { ...stored, content: storedText + editorText.slice(before.length) }
      } else {
        bases.delete(date)
        activeEntry.value = { ...stored, content: editorText }
      }
      pending.set(date, { content: activeEntry.value.content, mood: activeEntry.value.mood })
      armSave()
      return
    }
    bases.set(date, page && !page.deletedAt ? page.content : '')
    activeEntry.value = page
  }

  function armSave() {
    if (timer) clearTimeout(timer)
    saving.value = true
    timer = setTimeout(() => {
      timer = null
      void flushSave()
    }, SAVE_DELAY_MS)
  }

  /** The open page, made when the day has none yet; null while it cannot be written. */
  function writablePage(): JournalEntry | null {
    if (entryLoading.value || activeEntry.value?.deletedAt) return null
    if (!activeEntry.value) activeEntry.value = blankEntry(activeDate.value)
    return activeEntry.value
  }

  function setContent(text: string) {
    const page = writablePage()
    if (!page) return
    page.content = text
    pending.set(page.date, { content: text, mood: page.mood })
    armSave()
  }

  function setMood(mood: JournalMood | null) {
    const page = writablePage()
    if (!page) return
    page.mood = mood
    pending.set(page.date, { content: page.content, mood })
    void flushSave()
  }

  async function saveBatch() {
    const svc = service.value
    if (timer) {
      clearTimeout(timer)
      timer = null
    }
    if (!svc || pending.size === 0) {
      saving.value = timer !== null
      return
    }
    saving.value = true
    const batch = [...pending]
    pending.clear()
    let lastError: string | null = null
    for (const [date, sent] of batch) {
      try {
        const saved = await svc.upsertEntry(date, sent.content, sent.mood, bases.get(date))
        bases.set(date, saved.content)
        const open = activeEntry.value
        if (open && open.date === date && activeDate.value === date) {
          if (saved.content !== sent.content && open.content.startsWith(sent.content)) {
            // Another device's text arrived: keep what was typed meanwhile after it.
            const next = saved.content + open.content.slice(sent.content.length)
            open.content = next
            if (next !== saved.content || pending.has(date)) {
              pending.set(date, { content: next, mood: open.mood })
              armSave()
            }
          }
          Object.assign(open, { id: saved.id, wordCount: saved.wordCount, createdAt: saved.createdAt, updatedAt: saved.updatedAt })
        }
        putListRecord(saved, journalPreview(saved.content))
        noteStat({ date, wordCount: saved.wordCount, mood: saved.mood })
      } catch (err) {
        console.error('[Journal] Save failed:', err)
        lastError = errorText(err)
        if (!pending.has(date)) pending.set(date, sent)
      }
    }
    saveError.value = lastError
    saving.value = timer !== null
    await refreshStreak()
  }

  /** Saves every pending day now; saves run one after another so each sees the base the last one stored. */
  function flushSave(): Promise<void> {
    flushChain = flushChain.then(saveBatch, saveBatch)
    return flushChain
  }

  // ── images ──────────────────────────────────────────────────────────────

  async function putImages(date: string, images: JournalImage[]) {
    const svc = service.value
    if (!svc) return
    await flushSave()
    const known = entries.value.some((e) => e.date === date)
    const page = await svc.addImages(date, images)
    if (!known) putListRecord(page)
    const open = activeEntry.value
    if (activeDate.value === date) {
      if (open && open.date === date) Object.assign(open, { id: page.id, images: page.images, createdAt: page.createdAt, updatedAt: page.updatedAt })
      else activeEntry.value = { ...page }
    }
  }

  async function addImages(dataUrls: string[]) {
    if (dataUrls.length === 0 || entryLoading.value || activeEntry.value?.deletedAt) return
    const at = nowIso()
    await putImages(activeDate.value, dataUrls.map((src) => ({ id: newId(), src, addedAt: at })))
  }

  async function removeImage(id: string): Promise<{ date: string; image: JournalImage } | null> {
    const svc = service.value
    const open = activeEntry.value
    if (!svc || !open || open.deletedAt) return null
    const image = open.images.find((i) => i.id === id)
    if (!image) return null
    const date = open.date
    const next = await svc.removeImage(date, id)
    if (activeEntry.value?.date === date) activeEntry.value.images = next
    return { date, image }
  }

  async function restoreOverflowImage(id: string) {
    const svc = service.value
    if (!svc || entryLoading.value || activeEntry.value?.deletedAt) return
    const date = activeDate.value
    await flushSave()
    const page = await svc.restoreOverflowImage(date, id)
    if (page && activeDate.value === date) {
      const open = activeEntry.value
      if (open && open.date === date) Object.assign(open, { id: page.id, images: page.images, updatedAt: page.updatedAt })
      else activeEntry.value = { ...page }
      if (!entries.value.some((e) => e.date === date)) putListRecord(page)
    }
    await loadOverflow(date)
  }

  async function discardOverflowImage(id: string) {
    const svc = service.value
    if (!svc) return
    await svc.deleteOverflowImage(id)
    await loadOverflow(activeDate.value)
  }

  // ── trash ───────────────────────────────────────────────────────────────

  async function deleteEntry(id: string) {
    const svc = service.value
    if (!svc) return
    const rec = entries.value.find((e) => e.id === id) ?? (activeEntry.value?.id === id ? activeEntry.value : null)
    entries.value = entries.value.filter((e) => e.id !== id)
    trashedSinceRead.add(id)
    if (rec) monthStats.value = monthStats.value.filter((s) => s.date !== rec.date)
    if (rec && activeEntry.value?.date === rec.date) {
      pending.delete(rec.date)
      if (timer) clearTimeout(timer)
      timer = null
      saving.value = false
    }
    await svc.deleteEntry(id)
    await Promise.all([loadTrashed(), refreshStreak()])
    if (rec && rec.date === activeDate.value) await selectDate(rec.date)
  }

  async function loadTrashed() {
    const svc = service.value
    if (!svc) return
    trashLoaded = true
    trashedEntries.value = await svc.listTrashed()
  }

  async function restoreEntry(id: string) {
    await service.value?.restoreEntry(id)
    await loadTrashed()
    await loadAll()
  }

  async function permanentDeleteEntry(id: string) {
    await service.value?.permanentDeleteEntry(id)
    await loadTrashed()
  }

  async function permanentDeleteAllEntries() {
    await service.value?.permanentDeleteAllTrashed()
    await loadTrashed()
  }

  const getSyncRecords = (since: number) => (service.value ? service.value.getSyncRecords(since) : Promise.resolve(null))

  // ── search ──────────────────────────────────────────────────────────────

  let searchTimer: ReturnType<typeof setTimeout> | null = null
  watch(searchQuery, (q) => {
    if (searchTimer) clearTimeout(searchTimer)
    searchTimer = null
    const mine = ++searchReq
    if (q.trim().length < 2) {
      searchResults.value = null
      return
    }
    searchTimer = setTimeout(() => {
      searchTimer = null
      const svc = service.value
      if (!svc) return
      svc.searchEntries(q).then(
        (found) => {
          if (mine === searchReq && searchQuery.value === q) searchResults.value = found
        },
        (err: unknown) => {
          console.warn('[Journal] search failed:', err)
          if (mine === searchReq) searchResults.value = []
        },
      )
    }, SEARCH_DELAY_MS)
  })

  // ── the day change ──────────────────────────────────────────────────────

  watch(today, (now, before) => {
    if (mode === 'none') return
    void refreshStreak()
    if (activeDate.value === before && isEmptyPage(activeEntry.value) && !pending.has(before)) void selectDate(now)
    const rec = entries.value.find((e) => e.date === now)
    const svc = service.value
    if (rec && rec.preview === undefined && svc) {
      void svc.getPreview(now).then(
        (p) => (rec.preview = p),
        () => undefined,
      )
    }
  })

  return {
    entries, activeDate, activeEntry, entryLoading, onThisDay, monthStats, shownMonth, loadMonth, loading, saving, saveError, streak,
    trashedEntries, searchQuery, listedEntries, serviceReady, overflowImages, hasMore,
    loadAll, loadList, loadMore, loadRest, reloadIfLoaded, isTrashLoaded, selectDate, setContent, setMood, deleteEntry, flushSave,
    addImages, putImages, removeImage, restoreOverflowImage, discardOverflowImage,
    loadTrashed, restoreEntry, permanentDeleteEntry, permanentDeleteAllEntries, getSyncRecords,
  }
})

export { JOURNAL_PLUGIN_ID }

// The plugin's set-up starts the store's services through the runtime.
journalRuntime.storeLoaded({ initJournalStore })
