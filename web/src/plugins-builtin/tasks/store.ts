// The tasks store: a window of the list in view (keyset pages read as the
// list scrolls, kept at WINDOW_MAX rows), the counts of the sidebar and the
// list (COUNT queries), the selected task (read on selection), projects and
// trash, the filter and sort, and the selected task's checklist. Writes change
// the rows in memory first and then go through TaskService; a read that
// overlapped a write runs again after it.
import { defineStore } from 'pinia'
import { computed, ref, shallowRef, watch } from 'vue'
import { insertPosition, compareOrdered, nextDueDate, parseRecurrence, parseTaskEntry, todayKey, useToday } from '@/services/dates'
import { registerSyncHandler, toSyncRecord, type SyncRecord } from '@/services/sync/records'
import { plainText } from '@/services/text'
import { tasksRuntime } from './runtime'
import { tasksSyncBatch } from './syncBatch'
import { TaskService, payloadOf, type ChecklistItem, type Project, type Task, type TaskPatch, type TaskPriority } from './taskService'
import type { PluginContext } from '@/plugins/context'
import { errorText } from '@/services/errors'
import { asTimeFormat, type TimeFormat } from '@/services/dates/timeFormat'
import { EMPTY_BOUNDS, inWindow, trimWindow, type WindowBounds } from './keysetWindow'
import { FIXED_FILTERS, isProjectFilter, listGroups, orderTasks, placeCompare, placeOf, type SortBy } from './listOrder'

export { FIXED_FILTERS, isProjectFilter, type SortBy }
export const TASKS_PLUGIN_ID = 'com.zelk.tasks'
/** The feature whose time-format setting the due times follow. */
const CALENDAR_PLUGIN_ID = 'com.zelk.calendar'
export const SORT_CHOICES: readonly SortBy[] = ['manual', 'priority', 'dueDate', 'createdAt']
/** Rows of one read of the list; the done ones come in pages of DONE_PAGE, on request. */
export const PAGE_SIZE = 100
export const DONE_PAGE = 50
/** The most rows of the list the store holds; reading on drops the rows farthest behind. */
export const WINDOW_MAX = 4 * PAGE_SIZE
export const SYNC_RELOAD_DELAY_MS = 50
const VALID_PRIORITIES: readonly string[] = ['none', 'low', 'medium', 'high']

type Ctx = Pick<PluginContext, 'settings' | 'automation' | 'notify'>

/** Open tasks first by the sort choice, then done ones newest completion first (the list's order of "all"). */
export function sortTasks(list: Task[], sortBy: SortBy): Task[] {
  return orderTasks(list, 'all', sortBy, '')
}

/** The tasks a filter shows, in their order. */
export function filterTasks(tasks: Task[], filter: string, sortBy: SortBy, today: string): Task[] {
  return orderTasks(tasks, filter, sortBy, today)
}

/** The sort positions of a manual reorder: the old values ascending, each raised above its predecessor. */
export function reorderValues(current: number[]): number[] {
  const v = [...current].sort((a, b) => a - b)
  for (let i = 1; i < v.length; i++) if (v[i]! <= v[i - 1]!) v[i] = v[i - 1]! + 1
  return v
}

/** The list's counts: the groups of the view (open, then done where shown), today's badge, and per project. */
interface Counts {
  view: number[]
  today: number
  projects: Record<string, { open: number; total: number; done: number }>
}

export const useTasksStore = defineStore('tasks', () => {
  const service = shallowRef<TaskService | null>(tasksRuntime.started())
  let ctx: Ctx | null = null

  /** The window's rows, with the selected task and those just made even when they lie outside it. */
  const tasks = ref<Task[]>([])
  const bounds = shallowRef<WindowBounds>(EMPTY_BOUNDS)
  const projects = ref<Project[]>([])
  const trashedTasks = ref<Task[]>([])
  let trashRead = false
  const activeFilter = ref<string>('all')
  const activeTaskId = ref<string | null>(null)
  const loading = ref(false)
  const paging = ref(false)
  const loadError = ref<string | null>(null)
  const newTaskTitle = ref('')
  const sortBy = ref<SortBy>('manual')
  const checklist = ref<ChecklistItem[]>([])
  const checklistTaskId = ref<string | null>(null)
  const checklistCounts = ref<Record<string, { total: number; done: number }>>({})
  const counts = ref<Counts>({ view: [], today: 0, projects: {} })
  const quickAddTick = ref(0)
  const serviceReady = computed(() => service.value !== null)
  const today = useToday()

  // ---- read numbers and the write counter ---------------------------------
  let viewSeq = 0
  let countSeq = 0
  let writesStarted = 0
  let writesRunning = 0
  const afterWrites: (() => void)[] = []
  async function counted<T>(fn: () => Promise<T>): Promise<T> {
    writesStarted++
    writesRunning++
    try {
      return await fn()
    } finally {
      writesRunning--
      countsChanged()
      if (writesRunning === 0) {
        for (const f of afterWrites.splice(0)) f()
        void refreshCounts()
      }
    }
  }
  /**
   * Runs a read and answers what it read, or null when a write overlapped it:
   * then `again` runs once the writes are done, so a read cannot bring back
   * what a write changed.
   */
  async function fresh<T>(read: () => Promise<T>, again: () => void): Promise<T | null> {
    const writesAtStart = writesStarted
    const out = await read()
    if (writesStarted === writesAtStart && writesRunning === 0) return out
    if (writesRunning === 0) again()
    else afterWrites.push(again)
    return null
  }

  const writesDone = () => (writesRunning === 0 ? Promise.resolve() : new Promise<void>((resolve) => afterWrites.push(resolve)))

  const find = (id: string) => tasks.value.find((t) => t.id === id)
  const activeTask = computed(() => (activeTaskId.value ? (find(activeTaskId.value) ?? null) : null))
  const groups = computed(() => listGroups(activeFilter.value, sortBy.value, today.value))
  const compare = computed(() => placeCompare(groups.value))
  /** The rows of the list: the view's tasks in memory that lie within the window, in order. */
  const filteredTasks = computed(() => {
    const gs = groups.value
    const b = bounds.value
    return orderTasks(tasks.value, activeFilter.value, sortBy.value, today.value).filter((t) => inWindow(placeOf(gs, t)!, b, compare.value))
  })
  const todayCount = computed(() => counts.value.today)
  const openCountByProject = computed(() => {
    const out: Record<string, number> = {}
    for (const [id, c] of Object.entries(counts.value.projects)) if (c.open > 0) out[id] = c.open
    return out
  })
  const showsDone = computed(() => groups.value.length > 1 || activeFilter.value === 'done')
  /** The view's done tasks (0 where it shows none). */
  const doneTotalCount = computed(() => (activeFilter.value === 'done' ? (counts.value.view[0] ?? 0) : showsDone.value ? (counts.value.view[1] ?? 0) : 0))
  /** How many tasks the view lists in all (not only those in memory). */
  const listTotal = computed(() => counts.value.view.reduce((a, b) => a + b, 0))
  const lastListed = computed(() => filteredTasks.value[filteredTasks.value.length - 1] ?? null)
  /** More rows after the window: read as the list scrolls while the window ends among the open tasks. */
  const hasMore = computed(() => bounds.value.hasAfter)
  const hasEarlier = computed(() => bounds.value.hasBefore)
  const windowInDone = computed(() => {
    const last = lastListed.value
    return last !== null && showsDone.value && last.status === 'done'
  })
  const hasMoreDone = computed(() => hasMore.value && windowInDone.value)

  /** The calendar's time format, which the due times follow (read again each time the list is shown). */
  const timeFormat = ref<TimeFormat>('auto')
  function readTimeFormat() {
    timeFormat.value = asTimeFormat(ctx?.settings.peekFeature(CALENDAR_PLUGIN_ID, 'timeFormat', 'auto'))
  }

  function attach(svc: TaskService, context: Ctx) {
    service.value = svc
    ctx = context
    readTimeFormat()
    const local = context.settings.get<unknown>('sortBy', undefined)
    if (SORT_CHOICES.includes(local as SortBy)) sortBy.value = local as SortBy
    void (async () => {
      const stored = await context.settings.get('sortBy')
      if (SORT_CHOICES.includes(stored as SortBy) && stored !== sortBy.value) {
        sortBy.value = stored as SortBy
        if (listRead) void loadAll().catch(() => {})
      }
    })()
  }

  function setSortBy(choice: SortBy) {
    if (!SORT_CHOICES.includes(choice) || sortBy.value === choice) return
    sortBy.value = choice
    void ctx?.settings.set('sortBy', choice).catch((err: unknown) => console.warn('[TasksStore] sortBy:', err))
    resetWindow()
    void loadAll().catch(() => {})
  }

  const fire = (name: 'task:created' | 'task:completed', title: string) => ctx?.automation.fire(name, { title })

  // ---- the window -------------------------------------------------------------
  let listRead = false
  /** Rows that stay in memory whatever their place: the selected task. */
  const pinned = (t: Task) => t.id === activeTaskId.value

  /** A reload after a sync: what it merged may change any count. */
  function reloadAfterSync(): Promise<void> {
    countsChanged()
    return loadAll()
  }

  /** Drops the window (a new filter or sort): the rows of the old view are not this one's. */
  function resetWindow() {
    viewSeq++
    tasks.value = tasks.value.filter(pinned)
    bounds.value = EMPTY_BOUNDS
    paging.value = false
  }

  // The counts stay while nothing may have changed them: a return to the
  // screen counts nothing again; a write, a sync or a new view does.
  let countsGen = 0
  let viewCounted: string | null = null
  let sidebarCounted: string | null = null
  /** Marks the counts as old (a write or a sync may have changed them). */
  function countsChanged() {
    countsGen++
    viewCounted = null
    sidebarCounted = null
  }

  /** The project rows with their counts as last counted. */
  function withCounts(list: Project[]): Project[] {
    for (const p of list) {
      const c = counts.value.projects[p.id]
      p.taskCount = c?.total ?? 0
      p.doneCount = c?.done ?? 0
    }
    return list
  }

  async function refreshCounts(): Promise<void> {
    const svc = service.value
    if (!svc) return
    const [filter, sort, day] = [activeFilter.value, sortBy.value, today.value]
    const viewKey = `${filter}\u0000${sort}\u0000${day}`
    const needView = viewCounted !== viewKey
    const needSidebar = sidebarCounted !== day
    if (!needView && !needSidebar) return
    const mine = ++countSeq
    const gen = countsGen
    try {
      // One a write overlapped is read again when the writes end (see counted).
      const read = await fresh(
        () =>
          Promise.all([
            needView ? svc.countList(filter, sort, day) : null,
            needSidebar ? svc.countToday(day) : null,
            needSidebar ? svc.projectCounts() : null,
          ]),
        () => {},
      )
      if (read === null || mine !== countSeq) return
      const [view, todayN, projectsN] = read
      const current = filter === activeFilter.value && sort === sortBy.value
      counts.value = {
        view: view !== null && current ? view : counts.value.view,
        today: todayN ?? counts.value.today,
        projects: projectsN ?? counts.value.projects,
      }
      if (projectsN) withCounts(projects.value)
      if (gen !== countsGen) return
      if (view !== null && current) viewCounted = viewKey
      if (needSidebar) sidebarCounted = day
    } catch (err) {
      console.warn('[TasksStore] counts:', err)
    }
  }

  // A new day moves tasks into "today": its badge is counted again.
  watch(today, () => void refreshCounts())

  async function checklistCountsOf(svc: TaskService, ids: string[]) {
    try {
      return await svc.checklist.counts(ids)
    } catch (err) {
      console.warn('[TasksStore] checklist:', err)
      return {}
    }
  }

  /**
   * Reads the view again: from its start, or — when the window was scrolled
   * away from it — from the window's first row, as many rows as the window
   * holds (a sync's reload keeps the place). With projects, counts, the
   * selected task and its checklist.
   */
  async function loadAll(): Promise<void> {
    const svc = service.value
    if (!svc) return
    listRead = true
    const mine = ++viewSeq
    const gs = groups.value
    const b = bounds.value
    const from = b.hasBefore ? b.first : null
    const limit = Math.min(WINDOW_MAX, Math.max(PAGE_SIZE, filteredTasks.value.length))
    loading.value = true
    paging.value = false
    // The counts (a COUNT over every task of a group) come on their own,
    // asked after the page so that they queue behind it: the rows show as
    // soon as their page is read, and the load ends with both.
    const reading = fresh(
      () => Promise.all([svc.getListPage(gs, from, limit, false, true), svc.getProjects()]),
      () => void loadAll().catch(() => {}),
    )
    const counting = refreshCounts()
    try {
      const read = await reading
      if (read === null) return await counting
      const [page, projs] = read
      const selected = activeTaskId.value
      let extra: Task | null = null
      if (selected && !page.some((t) => t.id === selected)) extra = await svc.getTaskById(selected)
      const [cl, items] = await Promise.all([
        checklistCountsOf(svc, [...page.map((t) => t.id), ...(extra ? [extra.id] : [])]),
        selected ? svc.checklist.list(selected).catch(() => null) : Promise.resolve(null),
      ])
      if (mine !== viewSeq) return
      // A task made while the page was read stays (it is pinned while it is selected).
      const made = tasks.value.filter((t) => pinned(t) && !page.some((p) => p.id === t.id) && t.id !== extra?.id)
      tasks.value = [...page, ...(extra ? [extra] : made)]
      bounds.value = {
        first: page[0] ? placeOf(gs, page[0]) : null,
        last: page.length > 0 ? placeOf(gs, page[page.length - 1]!) : null,
        hasBefore: from !== null,
        hasAfter: page.length === limit,
      }
      projects.value = withCounts(projs)
      checklistCounts.value = cl
      if (items && selected && checklistTaskId.value === selected && activeTaskId.value === selected) checklist.value = items
      loadError.value = null
      loading.value = false
      await counting
    } catch (err) {
      if (mine === viewSeq) {
        loading.value = false
        loadError.value = errorText(err)
      }
      throw err
    }
  }

  /** Reads the page after (or before) the window and adds it, dropping what falls out of the window. */
  async function loadPage(travel: 'forward' | 'backward', limit = PAGE_SIZE): Promise<void> {
    const svc = service.value
    const forward = travel === 'forward'
    const b = bounds.value
    if (!svc || loading.value || paging.value || (forward ? !b.hasAfter : !b.hasBefore)) return
    const from = forward ? b.last : b.first
    if (!from) return
    const mine = viewSeq
    const gs = groups.value
    paging.value = true
    try {
      // A page a write overlapped is read again once the writes are done.
      let page: Task[] | null = null
      while (page === null) {
        page = await fresh(() => svc.getListPage(gs, from, limit, !forward), () => {})
        if (page === null) await writesDone()
        if (mine !== viewSeq) return
      }
      const cl = await checklistCountsOf(svc, page.map((t) => t.id))
      if (mine !== viewSeq) return
      const ids = new Set(page.map((t) => t.id))
      // The rows read replace those in memory: they are what is stored now.
      const rest = tasks.value.filter((t) => !ids.has(t.id))
      const rows = forward ? [...rest, ...page] : [...page, ...rest]
      const edge = page.length > 0 ? placeOf(gs, page[forward ? page.length - 1 : 0]!) : null
      const grown: WindowBounds = forward
        ? { ...b, last: edge ?? b.last, hasAfter: page.length === limit }
        : { ...b, first: edge ?? b.first, hasBefore: page.length === limit }
      const cmp = placeCompare(gs)
      const trimmed = trimWindow(rows, (t) => placeOf(gs, t) ?? { group: gs.length, values: [], id: t.id }, cmp, grown, WINDOW_MAX, travel, pinned)
      tasks.value = rows.filter((t) => !trimmed.drop.has(t) && (pinned(t) || placeOf(gs, t) === null || inWindow(placeOf(gs, t)!, trimmed.bounds, cmp)))
      bounds.value = trimmed.bounds
      const kept = { ...checklistCounts.value, ...cl }
      for (const t of trimmed.drop) delete kept[t.id]
      checklistCounts.value = kept
    } finally {
      if (mine === viewSeq) paging.value = false
    }
  }

  /** The next rows as the list scrolls: open tasks, and the first done ones after them (more of those on request). */
  function loadMore(): Promise<void> {
    return windowInDone.value ? Promise.resolve() : loadPage('forward')
  }
  const loadEarlier = () => loadPage('backward')

  function setFilter(filter: string) {
    const changed = activeFilter.value !== filter
    activeFilter.value = filter
    activeTaskId.value = null
    if (changed || !listRead) {
      resetWindow()
      void loadAll().catch((err: unknown) => console.warn('[TasksStore] list:', err))
    }
  }

  async function loadMoreDone() {
    await loadPage('forward', DONE_PAGE)
  }

  async function openTask(id: string, status?: string) {
    const filter = status === 'done' ? 'done' : 'all'
    if (activeFilter.value !== filter) {
      activeFilter.value = filter
      resetWindow()
    }
    activeTaskId.value = id
    await loadAll()
  }

  /** A task for an action on it: the row in memory, else the stored one (kept while it is worked on). */
  async function taskFor(id: string): Promise<Task | undefined> {
    const t = find(id)
    if (t) return t
    const stored = await service.value?.getTaskById(id)
    if (!stored) return undefined
    if (!find(id)) tasks.value = [...tasks.value, stored]
    // The row as the store holds it (changes to it show).
    return find(id)
  }

  async function addTask(
    title: string,
    opts: { projectId?: string | null; dueDate?: string | null; dueTime?: string | null; priority?: string; fromAutomation?: boolean } = {},
  ): Promise<Task | undefined> {
    const svc = service.value
    if (!svc) {
      console.error('[TasksStore] addTask: no service')
      return undefined
    }
    const clean = title.trim()
    if (!clean) {
      console.warn('[TasksStore] addTask: empty title')
      return undefined
    }
    const auto = opts.fromAutomation === true
    const projectId = opts.projectId ?? (!auto && isProjectFilter(activeFilter.value) ? activeFilter.value : null)
    const dueDate = opts.dueDate ?? (!auto && activeFilter.value === 'today' ? todayKey() : null)
    const priority = opts.priority !== undefined && VALID_PRIORITIES.includes(opts.priority) ? (opts.priority as TaskPriority) : undefined
    try {
      const task = await counted(() =>
        svc.createTask({ title: clean, projectId, dueDate, priority, dueTime: dueDate ? (opts.dueTime ?? null) : null }),
      )
      tasks.value = [task, ...tasks.value]
      newTaskTitle.value = ''
      if (!auto) {
        activeTaskId.value = task.id
        fire('task:created', task.title)
      }
      return task
    } catch (err) {
      console.error('[TasksStore] addTask error:', err)
      throw err
    }
  }

  async function createTask() {
    if (newTaskTitle.value.trim()) await addTask(newTaskTitle.value)
  }

  async function addTaskFromText(text: string, now?: Date) {
    const e = parseTaskEntry(text, projects.value, now)
    return addTask(e.title, { priority: e.priority, dueDate: e.dueDate, dueTime: e.dueTime, projectId: e.projectId })
  }

  async function toggleDone(id: string) {
    const svc = service.value
    const t = find(id) ?? (svc ? await taskFor(id) : undefined)
    if (!svc || !t) return
    const status = t.status === 'done' ? 'todo' : 'done'
    t.status = status
    t.completedAt = status === 'done' ? new Date().toISOString() : null
    const rule = status === 'done' ? parseRecurrence(t.recurrence) : null
    const next = rule ? nextDueDate(t.dueDate, rule, todayKey()) : null
    const snapshot = { ...t }
    const spawned = await counted(async () => {
      await svc.updateTask(id, { status })
      return next ? svc.spawnNextOccurrence(snapshot, next) : null
    })
    if (spawned && !find(spawned.id)) {
      tasks.value = [spawned, ...tasks.value]
      try {
        const c = await svc.checklist.counts([spawned.id])
        if (c[spawned.id]) checklistCounts.value = { ...checklistCounts.value, [spawned.id]: c[spawned.id]! }
      } catch {
        /* the count stays unset */
      }
    }
    if (status === 'done') fire('task:completed', t.title)
  }

  async function updateTask(id: string, patch: TaskPatch) {
    const svc = service.value
    if (!svc) return
    // A task outside the window is read, so a change that brings it into view lists it.
    const t = find(id) ?? (await taskFor(id))
    if (t) {
      Object.assign(t, patch)
      if (Object.hasOwn(patch, 'dueDate') && patch.dueDate === null) Object.assign(t, { dueTime: null, reminderMinutes: null })
      if (patch.status === 'done') t.completedAt = new Date().toISOString()
      else if (patch.status === 'todo' || patch.status === 'in_progress') t.completedAt = null
    }
    await counted(() => svc.updateTask(id, patch))
  }

  async function deleteTask(id: string) {
    const svc = service.value
    const t = find(id)
    if (!svc || !t) return
    const trashed: Task = { ...t, deletedAt: new Date().toISOString(), status: 'deleted' }
    trashedTasks.value = [trashed, ...trashedTasks.value.filter((x) => x.id !== id)]
    tasks.value = tasks.value.filter((x) => x.id !== id)
    if (activeTaskId.value === id) activeTaskId.value = null
    await counted(() => svc.softDeleteTask(id))
  }

  /** The projects alone (for the trash's project names, without reading the list). */
  async function loadProjects() {
    const svc = service.value
    if (svc) projects.value = withCounts(await svc.getProjects())
  }

  async function loadTrashed() {
    const svc = service.value
    if (!svc) return
    trashedTasks.value = await svc.listTrashed()
    trashRead = true
  }
  const isTrashLoaded = () => trashRead || trashedTasks.value.length > 0

  async function restoreTask(id: string) {
    const svc = service.value
    if (!svc) return
    await counted(() => svc.restoreTask(id))
    const t = trashedTasks.value.find((x) => x.id === id)
    trashedTasks.value = trashedTasks.value.filter((x) => x.id !== id)
    if (t) {
      const back: Task = { ...t, deletedAt: null, status: t.completedAt ? 'done' : 'todo' }
      tasks.value = [back, ...tasks.value.filter((x) => x.id !== id)]
    }
  }

  function dropFromTrash(ids: string[]) {
    const gone = new Set(ids)
    trashedTasks.value = trashedTasks.value.filter((t) => !gone.has(t.id))
    const counts = { ...checklistCounts.value }
    for (const id of ids) delete counts[id]
    checklistCounts.value = counts
  }

  async function permanentDeleteTask(id: string) {
    const svc = service.value
    if (!svc) return
    await counted(() => svc.permanentDeleteTask(id))
    dropFromTrash([id])
  }

  async function permanentDeleteAllTasks() {
    const svc = service.value
    if (!svc) return
    const ids = await counted(() => svc.permanentDeleteAllTrashed())
    dropFromTrash([...ids, ...trashedTasks.value.map((t) => t.id)])
  }

  async function createProject(name: string, color?: string) {
    const svc = service.value
    if (!svc) return undefined
    const p = await counted(() => svc.createProject({ name, color }))
    projects.value = [...projects.value, p]
    setFilter(p.id)
    return p
  }

  async function deleteProject(id: string) {
    const svc = service.value
    if (!svc) return
    projects.value = projects.value.filter((p) => p.id !== id)
    for (const t of tasks.value) if (t.projectId === id) t.projectId = null
    if (activeFilter.value === id) setFilter('all')
    await counted(() => svc.deleteProject(id))
  }

  async function updateProject(id: string, patch: { name?: string; color?: string }) {
    const svc = service.value
    if (!svc) return
    const p = projects.value.find((x) => x.id === id)
    if (p) Object.assign(p, patch)
    await counted(() => svc.updateProject(id, patch))
  }

  async function reorderTasks(ids: string[]) {
    const svc = service.value
    if (!svc || ids.length < 2) return
    const listed = ids.map(find).filter((t): t is Task => t !== undefined)
    const values = reorderValues(listed.map((t) => t.sortOrder))
    const changes: { id: string; sortOrder: number }[] = []
    listed.forEach((t, k) => {
      if (t.sortOrder !== values[k]) {
        t.sortOrder = values[k]!
        changes.push({ id: t.id, sortOrder: values[k]! })
      }
    })
    if (sortBy.value !== 'manual') setSortBy('manual')
    if (changes.length > 0) await counted(() => svc.updateSortOrders(changes))
  }

  /**
   * Moves an open task one place up or down the manual order; a neighbour
   * beyond the window is read first (the page after or before it).
   */
  async function moveTask(id: string, dir: -1 | 1): Promise<void> {
    const openIds = () => filteredTasks.value.filter((t) => t.status !== 'done').map((t) => t.id)
    let ids = openIds()
    let i = ids.indexOf(id)
    if (i < 0) return
    if (i + dir < 0 || i + dir >= ids.length) {
      const b = bounds.value
      if (dir > 0 ? !b.hasAfter || windowInDone.value : !b.hasBefore) return
      await loadPage(dir > 0 ? 'forward' : 'backward')
      ids = openIds()
      i = ids.indexOf(id)
      if (i < 0 || i + dir < 0 || i + dir >= ids.length) return
    }
    const j = i + dir
    ;[ids[i], ids[j]] = [ids[j]!, ids[i]!]
    await reorderTasks(ids)
  }

  function requestQuickAdd() {
    if (activeFilter.value === 'done') {
      activeFilter.value = 'all'
      resetWindow()
      void loadAll().catch(() => {})
    }
    quickAddTick.value++
  }

  // ---- checklist of the selected task ----------------------------------------
  let checklistSeq = 0
  const sortItems = (items: ChecklistItem[]) => [...items].sort(compareOrdered)
  function recount(taskId: string) {
    if (checklistTaskId.value !== taskId) return
    const counts = { ...checklistCounts.value }
    if (checklist.value.length === 0) delete counts[taskId]
    else counts[taskId] = { total: checklist.value.length, done: checklist.value.filter((i) => i.done).length }
    checklistCounts.value = counts
  }

  async function loadChecklist(taskId: string | null) {
    const mine = ++checklistSeq
    const svc = service.value
    if (!svc || !taskId) {
      checklist.value = []
      checklistTaskId.value = null
      return
    }
    try {
      const items = await svc.checklist.list(taskId)
      if (mine !== checklistSeq) return
      checklist.value = sortItems(items)
      checklistTaskId.value = taskId
    } catch (err) {
      if (mine !== checklistSeq) return
      console.warn('[TasksStore] checklist:', err)
      checklist.value = []
      checklistTaskId.value = taskId
    }
  }
  watch([activeTaskId, service], ([id]) => void loadChecklist(id), { immediate: true })

  async function addChecklistItem(taskId: string, text: string, afterId?: string) {
    const svc = service.value
    const clean = text.trim()
    if (!svc || !clean) return undefined
    if (checklistTaskId.value !== taskId) {
      const item = await counted(() => svc.checklist.add(taskId, clean))
      const c = checklistCounts.value[taskId] ?? { total: 0, done: 0 }
      checklistCounts.value = { ...checklistCounts.value, [taskId]: { ...c, total: c.total + 1 } }
      return item
    }
    let position: number | undefined
    const idx = afterId ? checklist.value.findIndex((i) => i.id === afterId) : -1
    if (idx >= 0 && idx < checklist.value.length - 1) {
      const r = insertPosition({ id: '', sortOrder: 0 }, checklist.value, idx + 1)
      if (!r.renumbered) position = r.changes[0]!.sortOrder
    }
    const item = await counted(() => svc.checklist.add(taskId, clean, position))
    if (checklistTaskId.value === taskId) {
      checklist.value = sortItems([...checklist.value, item])
      recount(taskId)
    }
    return item
  }

  async function changeItem(id: string, change: (item: ChecklistItem) => { text?: string; done?: boolean }) {
    const svc = service.value
    const item = checklist.value.find((i) => i.id === id)
    if (!svc || !item) return
    const patch = change(item)
    Object.assign(item, patch)
    recount(item.taskId)
    await counted(() => svc.checklist.update(id, patch))
  }
  const updateChecklistText = (id: string, text: string) => changeItem(id, () => ({ text }))
  const toggleChecklistItem = (id: string) => changeItem(id, (item) => ({ done: !item.done }))

  async function deleteChecklistItem(id: string) {
    const svc = service.value
    const item = checklist.value.find((i) => i.id === id)
    if (!svc || !item) return
    checklist.value = checklist.value.filter((i) => i.id !== id)
    recount(item.taskId)
    await counted(() => svc.checklist.remove(id))
  }

  async function moveChecklistItem(id: string, toIndex: number) {
    const svc = service.value
    const from = checklist.value.findIndex((i) => i.id === id)
    if (!svc || from < 0) return
    const item = checklist.value[from]!
    const rest = checklist.value.filter((i) => i.id !== id)
    const to = Math.max(0, Math.min(rest.length, toIndex))
    if (to === from) return
    const { changes } = insertPosition(item, rest, to)
    for (const c of changes) {
      const it = checklist.value.find((i) => i.id === c.id)
      if (it) it.sortOrder = c.sortOrder
    }
    checklist.value = sortItems(checklist.value)
    await counted(() => svc.checklist.updateSortOrders(changes.map(({ id: cid, sortOrder }) => ({ id: cid, sortOrder }))))
  }

  // ---- sync ---------------------------------------------------------------------
  async function getSyncRecords(since = 0): Promise<SyncRecord[] | null> {
    const svc = service.value
    if (!svc) return null
    const [projs, rows] = await Promise.all([svc.getProjectsForSync(since), svc.getTasksForSync(since)])
    let items: Record<string, unknown>[]
    try {
      items = await svc.checklist.getForSync(since)
    } catch (err) {
      console.warn('[TasksStore] checklist getForSync:', err)
      return null
    }
    const str = (v: unknown) => (v === null || v === undefined ? null : plainText(v))
    return [
      ...projs.map((r) => toSyncRecord('projects', plainText(r.id), payloadOf('projects', r), str(r.updated_at), null)),
      ...rows.map((r) => toSyncRecord('tasks', plainText(r.id), payloadOf('tasks', r), str(r.updated_at), str(r.deleted_at))),
      ...items.map((r) => toSyncRecord('task_checklist', plainText(r.id), payloadOf('task_checklist', r), str(r.updated_at), str(r.deleted_at))),
    ]
  }

  return {
    tasks,
    projects,
    trashedTasks,
    activeFilter,
    activeTaskId,
    loading,
    loadError,
    newTaskTitle,
    sortBy,
    checklist,
    checklistTaskId,
    checklistCounts,
    counts,
    bounds,
    paging,
    listTotal,
    hasMore,
    hasEarlier,
    loadMore,
    loadEarlier,
    moveTask,
    refreshCounts,
    reloadAfterSync,
    quickAddTick,
    serviceReady,
    activeTask,
    filteredTasks,
    todayCount,
    openCountByProject,
    doneTotalCount,
    hasMoreDone,
    attach,
    timeFormat,
    readTimeFormat,
    setSortBy,
    loadAll,
    setFilter,
    openTask,
    createTask,
    addTask,
    addTaskFromText,
    toggleDone,
    updateTask,
    deleteTask,
    loadTrashed,
    loadProjects,
    isTrashLoaded,
    restoreTask,
    permanentDeleteTask,
    permanentDeleteAllTasks,
    createProject,
    deleteProject,
    updateProject,
    reorderTasks,
    loadMoreDone,
    requestQuickAdd,
    loadChecklist,
    addChecklistItem,
    updateChecklistText,
    toggleChecklistItem,
    deleteChecklistItem,
    moveChecklistItem,
    getSyncRecords,
  }
})

/** One delayed reload shared by every sync request that arrives within its delay. */
export function sharedDelayedReload(run: () => unknown, delayMs = SYNC_RELOAD_DELAY_MS): () => Promise<void> {
  let pending: Promise<void> | null = null
  return () => {
    pending ??= new Promise<void>((resolve) => {
      setTimeout(() => {
        pending = null
        Promise.resolve()
          .then(run)
          .catch((err: unknown) => console.warn('[TasksStore] sync reload:', err))
          .finally(resolve)
      }, delayMs)
    })
    return pending
  }
}

/** Builds the service and connects the store to synchronisation (the runtime's start). */
export function initTasksStore(ctx: Pick<PluginContext, 'db' | 'settings' | 'automation' | 'notify'>): TaskService {
  const svc = new TaskService(ctx.db)
  const store = useTasksStore()
  store.attach(svc, ctx)
  // The sidebar's badge before the list is first shown.
  void store.refreshCounts()
  const reload = sharedDelayedReload(() => store.reloadAfterSync())
  registerSyncHandler('tasks', {
    upsert: (o) => svc.upsertFromRemote(o),
    softDelete: (id, ms) => svc.softDeleteFromRemote(id, ms),
    reload,
    batch: tasksSyncBatch(ctx.db),
  })
  registerSyncHandler('projects', {
    upsert: (o) => svc.upsertProjectFromRemote(o),
    softDelete: (id) => svc.deleteProjectFromRemote(id),
    reload,
  })
  registerSyncHandler('task_checklist', {
    upsert: (o) => svc.checklist.upsertFromRemote(o),
    softDelete: (id, ms) => svc.checklist.softDeleteFromRemote(id, ms),
    reload,
  })
  registerSyncHandler('tasks_purged', {
    upsert: () => undefined,
    softDelete: (id) => svc.purgeFromRemote(id),
    reload: () => (store.isTrashLoaded() ? store.loadTrashed() : undefined),
  })
  return svc
}

// The plugin's set-up starts the store's services through the runtime.
tasksRuntime.storeLoaded({ initTasksStore })
