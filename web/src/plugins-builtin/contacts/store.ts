// The contacts store: the loaded address book, filtering and sorting, the
// avatar cache, and every change applied at once and written through the
// service, rolled back field by field when the write fails.
import { defineStore } from 'pinia'
import { computed, reactive, ref, shallowRef, toRaw, watch } from 'vue'
import { t } from '@/i18n'
import type { PluginContext } from '@/plugins/context'
import { ContactService, type ContactInput } from './service'
import { contactsRuntime } from './runtime'
import { buildMerge, cleanDismissedPairs, findDuplicateGroups, pairKey, type DuplicateGroup, type MergeChoices, type Pair } from './duplicates'
import { findDuplicateGroupsInBackground } from './duplicatesBackground'
import { contactSearchKeys, fullName as nameOf, initials as initialsOf, matchesContactQuery, parseContactQuery, sortContacts, type Contact, type ContactGroup, type SortKey } from './fields'
import { errorText } from '@/services/errors'

export const CONTACTS_PLUGIN_ID = 'com.zelk.contacts'
export const AVATAR_CACHE_MAX = 300
const SEARCH_DELAY_MS = 150
const DUPLICATE_COUNT_DELAY_MS = 300
const DUPLICATE_COUNT_AT_ONCE = 2000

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

export const useContactsStore = defineStore('contacts', () => {
  const contacts = ref<Contact[]>([])
  const groups = ref<ContactGroup[]>([])
  const activeContactId = ref<string | null>(null)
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

  const activeContact = computed(() => contacts.value.find((c) => c.id === activeContactId.value) ?? null)
  const effectiveSort = computed<SortKey>(() => listSort.value ?? prefs.value.defaultSort)

  let searchTimer: ReturnType<typeof setTimeout> | null = null
  watch(searchQuery, (q) => {
    if (searchTimer) clearTimeout(searchTimer)
    if (q.trim() === '') appliedQuery.value = q
    else searchTimer = setTimeout(() => (appliedQuery.value = q), SEARCH_DELAY_MS)
  })

  /** Bumped by edits made in place, which the sort and a shallow watch do not see. */
  const editTick = ref(0)
  // The sort and the filter read the plain records, not their reactive
  // proxies (a third of the time for 100,000 contacts), so they track no
  // field: an edit made in place bumps editTick. The rows handed out are the
  // records' proxies, as everywhere else.
  const filteredContacts = computed(() => {
    void editTick.value
    const query = parseContactQuery(appliedQuery.value)
    const opts = { searchInCompany: prefs.value.searchInCompany, searchInJobTitle: prefs.value.searchInJobTitle }
    const group = activeGroupId.value
    const sorted = sortContacts(toRaw(contacts.value), effectiveSort.value)
    // Without a query or a group every contact shows: no folded keys are made for them.
    const shown = group === null && query === null ? sorted : sorted.filter((c) => (group === null || c.groupIds.includes(group)) && (query === null || matchesContactQuery(contactSearchKeys(c, opts), query)))
    return shown.map((c) => reactive(c))
  })

  // Up to 2,000 contacts the duplicate groups are found on the spot when
  // read (a contact's edit finds them again). A larger address book is
  // grouped in a background worker a moment after the list last changed,
  // so opening and scrolling the list never wait for the walk over every
  // contact; an answer overtaken by a newer change is dropped.
  const smallBook = computed(() => contacts.value.length <= DUPLICATE_COUNT_AT_ONCE)
  const backgroundGroups = shallowRef<DuplicateGroup[]>([])
  let groupTimer: ReturnType<typeof setTimeout> | null = null
  let groupRun = 0
  watch([contacts, dismissedPairs, editTick], () => {
    if (groupTimer) clearTimeout(groupTimer)
    groupTimer = null
    const run = ++groupRun
    if (smallBook.value) {
      backgroundGroups.value = []
      return
    }
    groupTimer = setTimeout(() => {
      groupTimer = null
      findDuplicateGroupsInBackground(toRaw(contacts.value), toRaw(dismissedPairs.value), () => contacts.value)
        .then((groups) => {
          if (run === groupRun) backgroundGroups.value = groups
        })
        .catch((err: unknown) => console.warn('[contacts] finding duplicates failed:', err))
    }, DUPLICATE_COUNT_DELAY_MS)
  })
  const duplicateGroups = computed<DuplicateGroup[]>(() => (smallBook.value ? findDuplicateGroups(contacts.value, dismissedPairs.value) : backgroundGroups.value))
  const duplicateCount = computed(() => duplicateGroups.value.length)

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
    })
  }

  // ── loading ─────────────────────────────────────────────────────────────
  async function loadAll() {
    if (!service) return
    loaded = true
    loading.value = true
    try {
      const [cs, gs] = await Promise.all([service.getAllContacts(), service.getAllGroups()])
      contacts.value = cs
      groups.value = gs
      loadError.value = null
    } catch (err) {
      console.error('[contacts] load failed:', err)
      loadError.value = errorText(err)
    } finally {
      loading.value = false
    }
  }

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
      contacts.value = [c, ...contacts.value]
      activeContactId.value = c.id
      return c
    } catch (err) {
      reportError(err, () => createContact(data))
      return null
    }
  }

  async function updateContact(id: string, patch: ContactInput): Promise<boolean> {
    if (!service) return false
    const p: ContactInput = { ...patch }
    if (p.groupIds !== undefined) p.groupId = p.groupIds[0] ?? null
    else if (p.groupId !== undefined) p.groupIds = p.groupId ? [p.groupId] : []
    const c = contacts.value.find((x) => x.id === id)
    const old: Record<string, unknown> = {}
    if (c) {
      const rec = c as unknown as Record<string, unknown>
      for (const k of Object.keys(p)) {
        old[k] = rec[k]
        rec[k] = (p as Record<string, unknown>)[k]
      }
      if (p.avatar !== undefined) {
        old.hasAvatar = c.hasAvatar
        c.hasAvatar = p.avatar !== ''
        avatarCache.value.delete(id)
      }
    }
    editTick.value += 1
    try {
      const at = await service.updateContact(id, p)
      const now = contacts.value.find((x) => x.id === id)
      if (now) now.updatedAt = at
      return true
    } catch (err) {
      const now = contacts.value.find((x) => x.id === id) as unknown as Record<string, unknown> | undefined
      if (now) for (const [k, v] of Object.entries(old)) if (k === 'hasAvatar' || now[k] === (p as Record<string, unknown>)[k]) now[k] = v
      editTick.value += 1
      reportError(err, () => updateContact(id, patch))
      return false
    }
  }

  const setGroups = (id: string, ids: string[]) => updateContact(id, { groupIds: ids })
  const setAvatar = (id: string, url: string) => updateContact(id, { avatar: url })
  const setLastContacted = (id: string, at = new Date().toISOString()) => updateContact(id, { lastContactedAt: at })

  async function deleteContact(id: string): Promise<boolean> {
    if (!service) return false
    const c = contacts.value.find((x) => x.id === id)
    if (!c) return false
    const wasOpen = activeContactId.value === id
    contacts.value = contacts.value.filter((x) => x.id !== id)
    if (wasOpen) activeContactId.value = null
    try {
      await service.deleteContact(id)
      trashedContacts.value = [{ ...c, deletedAt: new Date().toISOString() }, ...trashedContacts.value]
      return true
    } catch (err) {
      contacts.value = [...contacts.value, c]
      if (wasOpen) activeContactId.value = id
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
    const oldMembership = new Map(contacts.value.map((c) => [c.id, { groupIds: c.groupIds, groupId: c.groupId }]))
    const wasActive = activeGroupId.value === id
    groups.value = groups.value.filter((g) => g.id !== id)
    for (const c of contacts.value) {
      if (!c.groupIds.includes(id)) continue
      c.groupIds = c.groupIds.filter((g) => g !== id)
      c.groupId = c.groupIds[0] ?? null
    }
    editTick.value += 1
    if (wasActive) activeGroupId.value = null
    try {
      await service.deleteGroup(id)
    } catch (err) {
      groups.value = oldGroups
      for (const c of contacts.value) Object.assign(c, oldMembership.get(c.id) ?? {})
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
    const members = ids.map((id) => contacts.value.find((c) => c.id === id)).filter((c): c is Contact => !!c)
    if (members.length < 2) return null
    const missing = members.filter((c) => c.hasAvatar && !c.avatar).map((c) => c.id)
    let avatars = new Map<string, string>()
    try {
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
    const k = contacts.value.find((c) => c.id === plan.keptId)
    if (k) Object.assign(k, plan.patch, { hasAvatar: plan.patch.avatar !== '' })
    contacts.value = contacts.value.filter((c) => !plan.removedIds.includes(c.id))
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
    listSort, effectiveSort, prefs, dismissedPairs, duplicateGroups, duplicateCount, addTick,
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

/** A notice of the contacts feature, shown in the application. */
export function contactsNotice(n: { type: string; title: string; message?: string; action?: { label: string; handler: () => void } }): void {
  pluginContext()?.notify(n)
}

// The plugin's set-up starts the store's services through the runtime.
contactsRuntime.storeLoaded({ initContactsStore })
