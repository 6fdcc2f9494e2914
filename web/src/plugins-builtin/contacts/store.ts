// The contacts store: a bounded window of the list read in pages from the
// database (in the chosen order, for the chosen group), the counts, the open
// contact read whole, the search through the indexes, the duplicates found
// in the background, the avatar cache, and every change applied at once and
// written through the service, rolled back field by field when it fails.
import { defineStore } from 'pinia'
import { computed, ref, shallowRef, toRaw, watch } from 'vue'
import { t } from '@/i18n'
import type { PluginContext } from '@/plugins/context'
import { ContactService, type ContactInput, type ContactView } from './service'
import { contactsRuntime } from './runtime'
import { buildMerge, cleanDismissedPairs, findDuplicateGroups, pairKey, type DuplicateGroup, type MergeChoices, type Pair } from './duplicates'
import { findDuplicateGroupsInBackground } from './duplicatesBackground'
import { fullName as nameOf, initials as initialsOf, type Contact, type ContactGroup, type SortKey } from './fields'
import { comparePlaces, placeOf, type Place } from './sortKeys'
import { addPage, overtaken, placeRow, windowOf, type KeysetWindow, type WindowOrder } from './keysetWindow'
import { searchContactList } from './search'
import { errorText } from '@/services/errors'

export const CONTACTS_PLUGIN_ID = 'com.zelk.contacts'
export const AVATAR_CACHE_MAX = 300
const SEARCH_DELAY_MS = 150
const DUPLICATE_COUNT_DELAY_MS = 300
/** Up to this many contacts the duplicates are found as the list loads; a larger book a moment later. */
const DUPLICATE_COUNT_AT_ONCE = 2000
/** Past this many, the duplicates are looked for only when asked (then again after each change). */
export const DUPLICATE_AUTO_MAX = 5000
const DUPLICATE_LATER_MS = 1500
const DUPLICATE_PAGE = 2000
export const PAGE_SIZE = 100
/** The most rows the list holds; scrolling on drops the rows farthest behind. */
export const WINDOW_MAX = 4 * PAGE_SIZE
/** The writes remembered for reads that were under way meanwhile. */
const WRITES_KEPT = 500

interface Prefs {
  defaultSort: SortKey
  searchInCompany: boolean
  searchInJobTitle: boolean
}

let service: ContactService | null = null
/** The plugin's context, kept by the runtime. */
const pluginContext = (): PluginContext | null => contactsRuntime.context()

/** Creates the service with the plugin's context (the runtime's start, at plugin start). */
export function initContactsStore(ctx: PluginContext, svc = new ContactService(ctx.db)): ContactService {
  service = svc
  useContactsStore().serviceReady = true
  return svc
}

interface UndoSnapshot {
  keptId: string
  kept: ContactInput
  removed: Contact[]
  /** Puts back the links each relink moved onto the kept contact. */
  unlink: (() => Promise<void>)[]
}

/** Resolves after the next frame is painted (after a turn of the event loop where frames are not drawn). */
const afterPaint = () =>
  new Promise<void>((resolve) => (typeof requestAnimationFrame === 'function' ? requestAnimationFrame(() => setTimeout(resolve, 0)) : setTimeout(resolve, 0)))

export const useContactsStore = defineStore('contacts', () => {
  /** The listed window's rows, in the view's order. */
  const contacts = ref<Contact[]>([])
  const hasEarlier = ref(false)
  const hasMore = ref(false)
  /** The rows the search found (null when no search is applied). */
  const searchResults = ref<Contact[] | null>(null)
  const searching = ref(false)
  const groups = ref<ContactGroup[]>([])
  const totalCount = ref(0)
  const groupCounts = ref(new Map<string, number>())
  const activeContactId = ref<string | null>(null)
  /** The open contact, read whole (every field, the avatar too). */
  const openRecord = ref<Contact | null>(null)
  const activeGroupId = ref<string | null>(null)
  const searchQuery = ref('')
  const appliedQuery = ref('')
  const loading = ref(false)
  const loadError = ref<string | null>(null)
  const trashedContacts = ref<Contact[]>([])
  const listSort = ref<SortKey | null>(null)
  const prefs = ref<Prefs>({ defaultSort: 'first_name', searchInCompany: true, searchInJobTitle: true })
  const dismissedPairs = ref<Pair[]>([])
  const addTick = ref(0)
  const serviceReady = ref(false)
  let loaded = false
  let trashLoaded = false

  const activeContact = computed(() => (openRecord.value && openRecord.value.id === activeContactId.value ? openRecord.value : null))
  const effectiveSort = computed<SortKey>(() => listSort.value ?? prefs.value.defaultSort)
  const view = (): ContactView => ({ sort: effectiveSort.value, groupId: activeGroupId.value })
  const order = (sort = effectiveSort.value): WindowOrder<Contact, Place> => ({ place: (c) => placeOf(c, sort), compare: (a, b) => comparePlaces(a, b, sort), id: (c) => c.id })

  let searchTimer: ReturnType<typeof setTimeout> | null = null
  watch(searchQuery, (q) => {
    if (searchTimer) clearTimeout(searchTimer)
    if (q.trim() === '') appliedQuery.value = q
    else searchTimer = setTimeout(() => (appliedQuery.value = q), SEARCH_DELAY_MS)
  })

  /** Bumped by edits made in place, which a shallow watch does not see. */
  const editTick = ref(0)
  const inView = (c: Contact, group = activeGroupId.value) => c.deletedAt === null && (group === null || c.groupIds.includes(group))
  // The rows shown: the window (or the search's rows), of the active group.
  // A group chosen a moment ago filters at once, before its own pages come.
  const filteredContacts = computed(() => {
    void editTick.value
    const rows = searchResults.value ?? contacts.value
    return activeGroupId.value === null ? rows : rows.filter((c) => inView(c))
  })
  /** The count of the rows the list stands for: the view's, or what the search found. */
  const listCount = computed(() => {
    if (searchResults.value !== null) return filteredContacts.value.length
    return activeGroupId.value === null ? totalCount.value : (groupCounts.value.get(activeGroupId.value) ?? 0)
  })

  // ── writes a read may have missed ───────────────────────────────────────
  // Each local write is numbered and its row (as it is now in memory, null
  // when it went) kept for a while: a page or a search whose read began
  // before a write gets that row put where it now belongs.
  let writeSeq = 0
  /** Per contact written: its row now (null: gone; undefined: written but not held in memory). */
  const writes = new Map<string, { seq: number; row: Contact | null | undefined }>()
  /** The write under way per contact, so a read of it waits for the write. */
  const inflight = new Map<string, Promise<unknown>>()
  function wrote(id: string, row: Contact | null | undefined) {
    writes.delete(id)
    writes.set(id, { seq: ++writeSeq, row })
    if (writes.size > WRITES_KEPT) writes.delete(writes.keys().next().value!)
  }
  function track<T>(id: string, p: Promise<T>): Promise<T> {
    inflight.set(id, p)
    const done = () => {
      if (inflight.get(id) === p) inflight.delete(id)
    }
    p.then(done, done)
    return p
  }
  function writtenSince(seq: number, group = activeGroupId.value): Map<string, Contact | null> {
    const out = new Map<string, Contact | null>()
    for (const [id, w] of writes) if (w.seq > seq && w.row !== undefined) out.set(id, w.row && inView(w.row, group) ? w.row : null)
    return out
  }
  /** Every copy in memory of a contact: the window's row, the search's, the open record, a duplicate group's. */
  function copiesOf(id: string): Contact[] {
    const out = new Set<Contact>()
    for (const list of [contacts.value, searchResults.value ?? []]) for (const c of list) if (c.id === id) out.add(c)
    if (openRecord.value?.id === id) out.add(openRecord.value)
    for (const g of duplicateGroups.value) for (const c of g.contacts) if (c.id === id) out.add(c)
    return [...out]
  }
  const rowOf = (id: string): Contact | null => contacts.value.find((c) => c.id === id) ?? searchResults.value?.find((c) => c.id === id) ?? (openRecord.value?.id === id ? openRecord.value : null)
  /** The places of the span read without a gap (the open row may lie outside it). */
  let span: { lo: Place | null; hi: Place | null } = { lo: null, hi: null }
  const windowNow = (): KeysetWindow<Contact, Place> => ({ rows: contacts.value, ...span, before: hasEarlier.value, after: hasMore.value })
  function setWindow(w: KeysetWindow<Contact, Place>) {
    span = { lo: w.lo, hi: w.hi }
    contacts.value = w.rows
    hasEarlier.value = w.before
    hasMore.value = w.after
  }
  /** Puts a written contact where it now belongs in the window and the search's rows; one gone leaves its duplicate group at once. */
  function replace(id: string, row: Contact | null | undefined) {
    wrote(id, row)
    if (row === undefined) return
    if (row === null && duplicateGroups.value.some((g) => g.ids.includes(id)))
      duplicateGroups.value = duplicateGroups.value.flatMap((g) => {
        if (!g.ids.includes(id)) return [g]
        const contacts = g.contacts.filter((c) => c.id !== id)
        return contacts.length < 2 ? [] : [{ ...g, ids: contacts.map((c) => c.id), key: contacts.map((c) => c.id).sort().join('|'), contacts }]
      })
    const keep = row && inView(row) ? row : null
    setWindow(placeRow(windowNow(), id, keep, order()))
    if (searchResults.value !== null) {
      const rest = searchResults.value.filter((c) => c.id !== id)
      searchResults.value = row && row.deletedAt === null && searchResults.value.some((c) => c.id === id) ? sortedRows([...rest, row]) : rest
    }
    editTick.value += 1
  }
  const sortedRows = (rows: Contact[]) => {
    const o = order()
    return rows.sort((a, b) => o.compare(o.place(a), o.place(b)))
  }

  // Duplicates: a small address book's are found as the list loads (a walk
  // over every contact's few fields, read in pages); a larger book's a
  // moment after the list showed and after each change, grouped in a
  // background worker; past DUPLICATE_AUTO_MAX only once asked for (then
  // after each change too). An answer overtaken by a newer change is dropped.
  const duplicateGroups = shallowRef<DuplicateGroup[]>([])
  const duplicateCount = computed(() => duplicateGroups.value.length)
  /** The duplicates were looked for since the list opened (or are looked for as it loads). */
  const duplicatesKnown = ref(false)
  const findingDuplicates = ref(false)
  const duplicatesError = ref<string | null>(null)
  let dupTimer: ReturnType<typeof setTimeout> | null = null
  let dupRun = 0
  const dupAsked = ref(false)
  const smallBook = () => totalCount.value <= DUPLICATE_COUNT_AT_ONCE
  const autoDuplicates = () => dupAsked.value || totalCount.value <= DUPLICATE_AUTO_MAX
  /** A large address book whose duplicates were not asked for yet. */
  const duplicatesOnDemand = computed(() => !autoDuplicates())

  async function findDuplicates(): Promise<void> {
    if (!service) return
    if (dupTimer) clearTimeout(dupTimer)
    dupTimer = null
    const run = ++dupRun
    const svc = service
    findingDuplicates.value = true
    try {
      const fields: Contact[] = []
      let after: string | null = null
      for (;;) {
        const page = await svc.getDuplicateFieldsPage(after, DUPLICATE_PAGE)
        if (run !== dupRun) return
        fields.push(...page)
        if (page.length < DUPLICATE_PAGE) break
        after = page[page.length - 1]!.id
      }
      const dismissed = toRaw(dismissedPairs.value)
      const found = fields.length <= DUPLICATE_COUNT_AT_ONCE ? findDuplicateGroups(fields, dismissed) : await findDuplicateGroupsInBackground(fields, dismissed)
      if (run !== dupRun) return
      // A group's contacts are the rows in memory where there are some, else read by id.
      const ids = [...new Set(found.flatMap((g) => g.ids))]
      const known = new Map<string, Contact>()
      for (const id of ids) {
        const row = rowOf(id)
        if (row) known.set(id, row)
      }
      for (const c of await svc.getContactsByIds(ids.filter((id) => !known.has(id)))) known.set(c.id, c)
      if (run !== dupRun) return
      duplicateGroups.value = found.flatMap((g) => {
        const members = g.ids.flatMap((id) => (known.has(id) ? [known.get(id)!] : []))
        return members.length < 2 ? [] : [{ ...g, ids: members.map((c) => c.id), contacts: members }]
      })
      duplicatesKnown.value = true
      duplicatesError.value = null
    } catch (err) {
      if (run !== dupRun) return
      console.warn('[contacts] finding duplicates failed:', err)
      duplicatesError.value = errorText(err)
    } finally {
      if (run === dupRun) findingDuplicates.value = false
    }
  }
  /** Looks for the duplicates now, and after each change from then on (a large address book's, asked for). */
  function askForDuplicates(): Promise<void> {
    dupAsked.value = true
    return findDuplicates()
  }
  /** Finds the duplicates again a moment after the last change (longer for a large book). */
  function findDuplicatesSoon() {
    if (!loaded || !autoDuplicates()) return
    if (dupTimer) clearTimeout(dupTimer)
    dupRun += 1
    dupTimer = setTimeout(() => void findDuplicates(), smallBook() ? DUPLICATE_COUNT_DELAY_MS : DUPLICATE_LATER_MS)
  }

  // ── avatars ─────────────────────────────────────────────────────────────
  const avatarCache = ref(new Map<string, { url: string; at: string }>())
  const queued = new Map<string, string>()
  const reading = new Set<string>()
  let batchScheduled = false

  function cacheAvatar(id: string, url: string, at: string) {
    const m = avatarCache.value
    if (!m.has(id) && m.size >= AVATAR_CACHE_MAX) m.delete(m.keys().next().value!)
    m.delete(id)
    m.set(id, { url, at })
  }

  async function readQueued() {
    batchScheduled = false
    if (!service || queued.size === 0) return
    const batch = new Map(queued)
    queued.clear()
    for (const id of batch.keys()) reading.add(id)
    try {
      const found = await service.getAvatars([...batch.keys()])
      for (const [id, at] of batch) cacheAvatar(id, found.get(id) ?? '', at)
    } catch (err) {
      console.warn('[contacts] load avatars failed:', err)
    } finally {
      for (const id of batch.keys()) reading.delete(id)
    }
  }

  function avatarOf(c: Contact): string {
    if (c.avatar) return c.avatar
    if (!c.hasAvatar) return ''
    const hit = avatarCache.value.get(c.id)
    if (hit && hit.at === c.updatedAt) return hit.url
    if (!reading.has(c.id) && !queued.has(c.id)) {
      queued.set(c.id, c.updatedAt)
      if (!batchScheduled) {
        batchScheduled = true
        queueMicrotask(() => void readQueued())
      }
    }
    return hit?.url ?? ''
  }

  // ── errors ──────────────────────────────────────────────────────────────
  function reportError(err: unknown, retry?: () => unknown) {
    console.error('[contacts] save failed:', err)
    pluginContext()?.notify({
      type: 'error',
      title: t('contacts.saveFailed'),
      message: errorText(err),
      action: retry ? { label: t('contacts.retry'), handler: () => void retry() } : undefined,
      native: false,
    })
  }

  // ── loading ─────────────────────────────────────────────────────────────
  let loadRev = 0
  let paging = false

  async function refreshCounts() {
    if (!service) return
    try {
      const [total, byGroup] = await Promise.all([service.countContacts(), service.countByGroup()])
      totalCount.value = total
      groupCounts.value = byGroup
    } catch (err) {
      console.warn('[contacts] counting failed:', err)
    }
  }
  /** Moves the counts by a contact that came (+1) or went (-1), until they are read again. */
  function countBy(c: Pick<Contact, 'groupIds'>, step: 1 | -1) {
    totalCount.value = Math.max(0, totalCount.value + step)
    const next = new Map(groupCounts.value)
    for (const id of c.groupIds) next.set(id, Math.max(0, (next.get(id) ?? 0) + step))
    groupCounts.value = next
  }

  /**
   * Reads the view (from `from`, inclusive, or its top) with the groups and
   * the counts; the rows written while it was read are put where they now
   * belong. A newer load makes this one's answer void.
   */
  async function readWindow(from: Place | null, limit: number): Promise<boolean> {
    if (!service) return false
    const rev = ++loadRev
    const seq = writeSeq
    const v = view()
    loading.value = true
    try {
      const [page, gs, total, byGroup] = await Promise.all([
        service.getContactsPage(v, from, limit, false, true),
        service.getAllGroups(),
        service.countContacts(),
        service.countByGroup(),
      ])
      if (rev !== loadRev) return false
      const o = order(v.sort)
      setWindow(overtaken(windowOf(page.contacts, page.more, o, from !== null), writtenSince(seq, v.groupId), o))
      groups.value = gs
      totalCount.value = total
      groupCounts.value = byGroup
      loadError.value = null
      if (writeSeq !== seq) void refreshCounts()
      editTick.value += 1
      return true
    } catch (err) {
      if (rev !== loadRev) return false
      console.error('[contacts] load failed:', err)
      loadError.value = errorText(err)
      return false
    } finally {
      if (rev === loadRev) loading.value = false
    }
  }

  /** Reads the view from its top (on opening, and when the order or the group changes). */
  async function loadAll() {
    if (!service) return
    loaded = true
    if (!(await readWindow(null, PAGE_SIZE))) return
    if (activeContactId.value && openRecord.value?.id === activeContactId.value) void readOpen(activeContactId.value, true)
    // A small book's duplicates are looked for once the list has painted.
    if (smallBook()) await afterPaint().then(findDuplicates)
    else findDuplicatesSoon()
  }

  /**
   * Reads the window again where it is (after a sync or an import): from its
   * first row, as many rows as it holds; the open contact is read again
   * unless a write of it is under way, and the search runs again.
   */
  async function reloadWindow() {
    if (!service) return
    const rows = contacts.value
    const from = hasEarlier.value ? span.lo : null
    if (!(await readWindow(from, Math.min(WINDOW_MAX, Math.max(PAGE_SIZE, rows.length))))) return
    if (activeContactId.value) void readOpen(activeContactId.value, true)
    if (searchResults.value !== null) void runSearch()
    findDuplicatesSoon()
  }

  /**
   * Reads the page after (or before) the window and adds it, dropping the
   * rows farthest behind past WINDOW_MAX (the open one stays). Answers how
   * many rows came and went at the top, for the list's scroll position.
   */
  async function loadPage(travel: 'forward' | 'backward'): Promise<{ addedAtTop: number; droppedAtTop: number } | null> {
    const svc = service
    const forward = travel === 'forward'
    if (!svc || loading.value || paging || searchResults.value !== null) return null
    if (forward ? !hasMore.value : !hasEarlier.value) return null
    const edge = forward ? span.hi : span.lo
    if (edge === null) return null
    const rev = loadRev
    const seq = writeSeq
    const v = view()
    paging = true
    try {
      const page = await svc.getContactsPage(v, edge, PAGE_SIZE, !forward)
      if (rev !== loadRev) return null
      const o = order(v.sort)
      const r = addPage(windowNow(), page.contacts, travel, page.more, WINDOW_MAX, o, activeContactId.value)
      const before = r.window.rows.length
      const w = overtaken(r.window, writtenSince(seq, v.groupId), o)
      setWindow(w)
      return { addedAtTop: r.addedAtTop + (forward ? 0 : w.rows.length - before), droppedAtTop: r.droppedAtTop }
    } catch (err) {
      console.warn('[contacts] reading a page failed:', err)
      return null
    } finally {
      paging = false
    }
  }
  const loadMore = () => loadPage('forward')
  const loadEarlier = () => loadPage('backward')

  // The view's order or group changed: read it from its top.
  watch([effectiveSort, activeGroupId], () => {
    if (loaded) void readWindow(null, PAGE_SIZE)
  })

  // ── search ──────────────────────────────────────────────────────────────
  let searchRev = 0
  async function runSearch() {
    const q = appliedQuery.value
    const rev = ++searchRev
    if (!service || q.trim() === '') {
      searchResults.value = null
      searching.value = false
      return
    }
    const context = pluginContext()
    if (!context) return
    const seq = writeSeq
    searching.value = true
    try {
      const found = await searchContactList(context.db, service, q, { searchInCompany: prefs.value.searchInCompany, searchInJobTitle: prefs.value.searchInJobTitle })
      if (rev !== searchRev) return
      // A row written meanwhile is shown as it is now, or not at all when it went.
      const since = writtenSince(seq, null)
      const rows = found.flatMap((c) => (since.has(c.id) ? (since.get(c.id) ? [since.get(c.id)!] : []) : [rowOf(c.id) ?? c]))
      searchResults.value = sortedRows(rows)
    } catch (err) {
      if (rev !== searchRev) return
      console.warn('[contacts] search failed:', err)
      searchResults.value = []
    } finally {
      if (rev === searchRev) searching.value = false
    }
  }
  watch([appliedQuery, () => prefs.value.searchInCompany, () => prefs.value.searchInJobTitle], () => void runSearch())
  watch(effectiveSort, () => {
    if (searchResults.value !== null) searchResults.value = sortedRows([...searchResults.value])
  })

  // ── the open contact ────────────────────────────────────────────────────
  let openRev = 0
  /**
   * Reads the open contact whole. A write of it under way is waited for; a
   * write made while it was read makes it read again. `again`: the record
   * open is refreshed in place (after a sync), so the pane keeps its state.
   */
  async function readOpen(id: string, again = false): Promise<void> {
    if (!service) return
    const rev = ++openRev
    for (let tries = 0; tries < 3; tries++) {
      await inflight.get(id)
      const seq = writes.get(id)?.seq ?? 0
      let full: Contact | null
      try {
        full = await service.getContact(id)
      } catch (err) {
        console.warn('[contacts] reading the contact failed:', err)
        return
      }
      if (rev !== openRev || activeContactId.value !== id) return
      if ((writes.get(id)?.seq ?? 0) !== seq || inflight.has(id)) continue
      if (!full || full.deletedAt !== null) {
        openRecord.value = null
        activeContactId.value = null
        return
      }
      const mem = openRecord.value
      if (again && mem?.id === id) {
        if (mem.updatedAt !== full.updatedAt) Object.assign(mem, full)
      } else openRecord.value = full
      return
    }
  }
  watch(activeContactId, (id) => {
    if (id === null) {
      openRecord.value = null
      return
    }
    if (openRecord.value?.id !== id) void readOpen(id)
  })

  async function loadPrefs() {
    const context = pluginContext()
    if (!context) return
    const s = context.settings
    const sort = await s.get('defaultSort')
    prefs.value = {
      defaultSort: (['first_name', 'last_name', 'company', 'created_at', 'last_contacted'] as const).includes(sort as SortKey) ? (sort as SortKey) : 'first_name',
      searchInCompany: (await s.get('searchInCompany')) !== false,
      searchInJobTitle: (await s.get('searchInJobTitle')) !== false,
    }
    dismissedPairs.value = cleanDismissedPairs(await s.get('dupDismissed'))
  }

  function toggleStaleSort() {
    if (effectiveSort.value === 'last_contacted') listSort.value = prefs.value.defaultSort === 'first_name' ? 'first_name' : null
    else listSort.value = 'last_contacted'
  }

  function openContact(id: string) {
    activeGroupId.value = null
    searchQuery.value = ''
    appliedQuery.value = ''
    activeContactId.value = id
  }

  // ── contact writes ──────────────────────────────────────────────────────
  async function createContact(data: ContactInput): Promise<Contact | null> {
    if (!service) return null
    const input = activeGroupId.value ? { ...data, groupId: activeGroupId.value, groupIds: [activeGroupId.value] } : data
    try {
      const c = await service.createContact(input)
      // One record serves the list and the open pane.
      openRecord.value = c
      activeContactId.value = c.id
      const row = openRecord.value
      replace(c.id, row)
      countBy(c, 1)
      findDuplicatesSoon()
      return row
    } catch (err) {
      reportError(err, () => createContact(data))
      return null
    }
  }

  async function updateContact(id: string, patch: ContactInput): Promise<boolean> {
    if (!service) return false
    const svc = service
    const p: ContactInput = { ...patch }
    if (p.groupIds !== undefined) p.groupId = p.groupIds[0] ?? null
    else if (p.groupId !== undefined) p.groupIds = p.groupId ? [p.groupId] : []
    const copies = copiesOf(id)
    const old: Record<string, unknown> = {}
    for (const [n, c] of copies.entries()) {
      const rec = c as unknown as Record<string, unknown>
      for (const k of Object.keys(p)) {
        if (n === 0) old[k] = rec[k]
        rec[k] = (p as Record<string, unknown>)[k]
      }
      if (p.avatar !== undefined) {
        if (n === 0) old.hasAvatar = c.hasAvatar
        c.hasAvatar = p.avatar !== ''
      }
    }
    if (p.avatar !== undefined) avatarCache.value.delete(id)
    const changesGroups = p.groupIds !== undefined && copies.length > 0 && JSON.stringify(old.groupIds) !== JSON.stringify(p.groupIds)
    replace(id, copies[0])
    try {
      const at = await track(id, svc.updateContact(id, p))
      for (const c of copiesOf(id)) c.updatedAt = at
      if (p.groupIds !== undefined && (changesGroups || copies.length === 0)) void refreshCounts()
      findDuplicatesSoon()
      return true
    } catch (err) {
      const now = copiesOf(id) as unknown as Record<string, unknown>[]
      for (const c of now) for (const [k, v] of Object.entries(old)) if (k === 'hasAvatar' || c[k] === (p as Record<string, unknown>)[k]) c[k] = v
      replace(id, now[0] as unknown as Contact | undefined)
      reportError(err, () => updateContact(id, patch))
      return false
    }
  }

  const setGroups = (id: string, ids: string[]) => updateContact(id, { groupIds: ids })
  const setAvatar = (id: string, url: string) => updateContact(id, { avatar: url })
  const setLastContacted = (id: string, at = new Date().toISOString()) => updateContact(id, { lastContactedAt: at })

  async function deleteContact(id: string): Promise<boolean> {
    if (!service) return false
    const c = rowOf(id)
    if (!c) return false
    const wasOpen = activeContactId.value === id
    const full = openRecord.value?.id === id ? openRecord.value : c
    replace(id, null)
    countBy(c, -1)
    if (wasOpen) activeContactId.value = null
    try {
      await track(id, service.deleteContact(id))
      trashedContacts.value = [{ ...toRaw(full), deletedAt: new Date().toISOString() }, ...trashedContacts.value]
      findDuplicatesSoon()
      return true
    } catch (err) {
      replace(id, c)
      countBy(c, 1)
      if (wasOpen) {
        openRecord.value = full
        activeContactId.value = id
      }
      reportError(err, () => deleteContact(id))
      return false
    }
  }

  async function loadTrashed() {
    if (!service) return
    trashLoaded = true
    try {
      trashedContacts.value = await service.listTrashed()
    } catch (err) {
      console.error('[contacts] load failed:', err)
    }
  }
  async function restoreContact(id: string) {
    if (!service) return
    try {
      await service.restoreContact(id)
      trashedContacts.value = trashedContacts.value.filter((c) => c.id !== id)
      await loadAll()
    } catch (err) {
      reportError(err, () => restoreContact(id))
    }
  }
  async function permanentDeleteContact(id: string) {
    if (!service) return
    try {
      await service.permanentDeleteContact(id)
      trashedContacts.value = trashedContacts.value.filter((c) => c.id !== id)
    } catch (err) {
      reportError(err)
    }
  }
  async function permanentDeleteAllContacts() {
    if (!service) return
    try {
      await service.permanentDeleteAllTrashed()
      trashedContacts.value = []
    } catch (err) {
      reportError(err)
    }
  }

  // ── groups ──────────────────────────────────────────────────────────────
  async function createGroup(name: string) {
    if (!service || name.trim() === '') return null
    try {
      const g = await service.createGroup(name.trim())
      groups.value = [...groups.value, g]
      activeGroupId.value = g.id
      return g
    } catch (err) {
      reportError(err, () => createGroup(name))
      return null
    }
  }

  async function updateGroup(id: string, patch: { name?: string; color?: string }) {
    if (!service) return
    const g = groups.value.find((x) => x.id === id)
    if (!g) return
    const p = { ...patch }
    if (p.name !== undefined) {
      p.name = p.name.trim()
      if (p.name === '') delete p.name
    }
    if (p.name === undefined && p.color === undefined) return
    const old = { name: g.name, color: g.color }
    Object.assign(g, p)
    try {
      await service.updateGroup(id, p)
    } catch (err) {
      // Only what still holds this change goes back: a newer rename stays.
      const now = groups.value.find((x) => x.id === id)
      if (now) {
        if (p.name !== undefined && now.name === p.name) now.name = old.name
        if (p.color !== undefined && now.color === p.color) now.color = old.color
      }
      reportError(err, () => updateGroup(id, patch))
    }
  }

  async function deleteGroup(id: string) {
    if (!service) return
    const oldGroups = groups.value
    const held = [...new Set([...contacts.value, ...(searchResults.value ?? []), ...(openRecord.value ? [openRecord.value] : [])])]
    const oldMembership = new Map(held.map((c) => [c, { groupIds: c.groupIds, groupId: c.groupId }]))
    const wasActive = activeGroupId.value === id
    groups.value = groups.value.filter((g) => g.id !== id)
    for (const c of held) {
      if (!c.groupIds.includes(id)) continue
      c.groupIds = c.groupIds.filter((g) => g !== id)
      c.groupId = c.groupIds[0] ?? null
    }
    editTick.value += 1
    if (wasActive) activeGroupId.value = null
    try {
      await service.deleteGroup(id)
      void refreshCounts()
    } catch (err) {
      groups.value = oldGroups
      for (const [c, was] of oldMembership) Object.assign(c, was)
      editTick.value += 1
      reportError(err, () => deleteGroup(id))
    }
  }

  async function moveGroup(id: string, direction: 'up' | 'down') {
    if (!service) return
    const i = groups.value.findIndex((g) => g.id === id)
    const j = direction === 'up' ? i - 1 : i + 1
    if (i < 0 || j < 0 || j >= groups.value.length) return
    const old = groups.value.map((g) => ({ ...g }))
    const list = [...groups.value]
    ;[list[i], list[j]] = [list[j]!, list[i]!]
    list.forEach((g, n) => (g.sortOrder = n))
    groups.value = list
    try {
      await service.updateGroupSortOrders(list.map((g) => ({ id: g.id, sortOrder: g.sortOrder })))
    } catch (err) {
      groups.value = old
      reportError(err, () => moveGroup(id, direction))
    }
  }

  // ── duplicates and merge ────────────────────────────────────────────────
  const undoSnapshots = new Map<string, UndoSnapshot>()

  async function dismissDuplicateGroup(ids: readonly string[]) {
    const keys = new Set(dismissedPairs.value.map(([a, b]) => pairKey(a, b)))
    const next = [...dismissedPairs.value]
    for (let x = 0; x < ids.length; x++)
      for (let y = x + 1; y < ids.length; y++) {
        const a = ids[x]!
        const b = ids[y]!
        if (a === b || keys.has(pairKey(a, b))) continue
        keys.add(pairKey(a, b))
        next.push(a < b ? [a, b] : [b, a])
      }
    dismissedPairs.value = next
    const key = [...ids].sort().join('|')
    duplicateGroups.value = duplicateGroups.value.filter((g) => g.key !== key)
    findDuplicatesSoon()
    try {
      await pluginContext()?.settings.set('dupDismissed', next)
    } catch (err) {
      console.warn('[contacts] save dupDismissed failed:', err)
    }
  }

  const snapshotOf = (c: Contact): ContactInput => ({
    lastName: c.lastName, firstName: c.firstName, company: c.company, jobTitle: c.jobTitle, birthday: c.birthday, lastContactedAt: c.lastContactedAt,
    groupId: c.groupId, groupIds: [...c.groupIds], avatar: c.avatar, phone: c.phone, email: c.email, notes: c.notes, extraFields: c.extraFields.map((e) => ({ ...e })),
  })

  async function mergeContacts(ids: readonly string[], choices: MergeChoices): Promise<string | null> {
    if (!service) return null
    // The members are read whole: the list's rows hold only what it shows.
    let members: Contact[]
    let avatars = new Map<string, string>()
    try {
      members = await service.getContactsByIds(ids)
      if (members.length < 2) return null
      const missing = members.filter((c) => c.hasAvatar && !c.avatar).map((c) => c.id)
      if (missing.length > 0) avatars = await service.getAvatars(missing)
    } catch (err) {
      reportError(err)
      return null
    }
    const full = members.map((c) => ({ ...c, avatar: c.avatar || avatars.get(c.id) || '' }))
    const plan = buildMerge(full, choices)
    const kept = full.find((c) => c.id === plan.keptId)!
    const snapshot: UndoSnapshot = { keptId: kept.id, kept: snapshotOf(kept), removed: full.filter((c) => plan.removedIds.includes(c.id)).map((c) => ({ ...c })), unlink: [] }
    const moved: string[] = []
    try {
      await service.updateContact(plan.keptId, plan.patch)
      for (const id of plan.removedIds) {
        await service.deleteContact(id)
        moved.push(id)
      }
    } catch (err) {
      await service.updateContact(plan.keptId, snapshot.kept).catch(() => {})
      for (const id of moved) await service.restoreContact(id).catch(() => {})
      await loadAll()
      reportError(err)
      return null
    }
    const now = new Date().toISOString()
    const copies = copiesOf(plan.keptId)
    for (const k of copies) Object.assign(k, plan.patch, { hasAvatar: plan.patch.avatar !== '' })
    avatarCache.value.delete(plan.keptId)
    replace(plan.keptId, copies[0])
    for (const id of plan.removedIds) {
      const gone = full.find((c) => c.id === id)!
      replace(id, null)
      countBy(gone, -1)
    }
    if (copies.length === 0 || plan.patch.groupIds.length > 0) void refreshCounts()
    findDuplicatesSoon()
    trashedContacts.value = [...snapshot.removed.map((c) => ({ ...c, deletedAt: now })), ...trashedContacts.value]
    if (activeContactId.value && plan.removedIds.includes(activeContactId.value)) activeContactId.value = plan.keptId
    for (const id of plan.removedIds) {
      try {
        const undo = await pluginContext()?.links.relinkWithUndo('contact', id, plan.keptId)
        if (undo) snapshot.unlink.push(undo)
      } catch (err) {
        console.warn('[contacts] relink after merge failed:', err)
      }
    }
    const token = crypto.randomUUID()
    undoSnapshots.set(token, snapshot)
    pluginContext()?.notify({
      type: 'success',
      title: t('contacts.mergedN', { n: members.length }),
      message: t('contacts.mergedMsg'),
      action: { label: t('contacts.undo'), handler: () => void undoMerge(token) },
      // An undo belongs to the window it can be clicked in, not to the desktop.
      native: false,
    })
    return token
  }

  async function undoMerge(token: string): Promise<boolean> {
    const snap = undoSnapshots.get(token)
    if (!snap || !service) return false
    undoSnapshots.delete(token)
    try {
      await service.updateContact(snap.keptId, snap.kept)
      for (const c of snap.removed) await service.restoreContact(c.id)
    } catch (err) {
      reportError(err)
    }
    // The links the merge moved onto the kept contact go back to the contacts they came from.
    for (const undo of snap.unlink) {
      try {
        await undo()
      } catch (err) {
        console.warn('[contacts] moving links back after an undone merge failed:', err)
      }
    }
    const back = new Set(snap.removed.map((c) => c.id))
    trashedContacts.value = trashedContacts.value.filter((c) => !back.has(c.id))
    await loadAll()
    return true
  }

  return {
    contacts, groups, activeContactId, activeGroupId, activeContact, searchQuery, loading, loadError, filteredContacts, trashedContacts, serviceReady,
    listSort, effectiveSort, prefs, dismissedPairs, duplicateGroups, duplicateCount, addTick, totalCount, groupCounts, listCount, hasMore, hasEarlier, searching,
    loadMore, loadEarlier, reloadWindow, findDuplicates, askForDuplicates, duplicatesKnown, findingDuplicates, duplicatesError, duplicatesOnDemand,
    requestAdd: () => void (addTick.value += 1),
    fullName: nameOf,
    initials: initialsOf,
    avatarOf, toggleStaleSort, setLastContacted, setGroups, setAvatar, loadAll, loadPrefs, openContact, createContact, updateContact, deleteContact,
    createGroup, updateGroup, deleteGroup, moveGroup, loadTrashed, restoreContact, permanentDeleteContact, permanentDeleteAllContacts,
    isLoaded: () => loaded,
    isTrashLoaded: () => trashLoaded,
    getSyncRecords: (since: number) => (service ? service.getSyncRecords(since) : Promise.resolve(null)),
    dismissDuplicateGroup, mergeContacts, undoMerge,
  }
})

/** Opens a contact's link (tel:, mailto:, a web address) with the system handler. */
export async function openContactLink(url: string): Promise<void> {
  const context = pluginContext()
  if (!context) return
  await context.ui.openExternal(url)
}

/** Copies a value to the clipboard through the plugin context. */
export async function copyContactValue(text: string): Promise<void> {
  await pluginContext()?.ui.copyText(text)
}

/** The settings page's form over the three list and search preferences (null before the plugin starts). */
export function contactsSettingsForm() {
  const context = pluginContext()
  return context ? context.settings.form({ defaultSort: 'first_name', searchInCompany: true, searchInJobTitle: true }) : null
}

/** A notice of the contacts feature, shown in the application only. */
export function contactsNotice(n: { type: string; title: string; message?: string; action?: { label: string; handler: () => void } }): void {
  pluginContext()?.notify({ ...n, native: false })
}

// The plugin's set-up starts the store's services through the runtime.
contactsRuntime.storeLoaded({ initContactsStore })
