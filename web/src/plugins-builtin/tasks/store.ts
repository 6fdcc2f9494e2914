// The tasks store: loaded tasks, projects and trash, the filter and sort, the
// selected task and its checklist. Writes change the loaded lists first and
// then go through TaskService; a load that overlapped a write runs again.
import { defineStore } from 'pinia'
import { computed, ref, shallowRef, watch } from 'vue'
import { insertPosition, compareOrdered, nextDueDate, parseRecurrence, parseTaskEntry, todayKey, useToday } from '@/services/dates'
import { registerSyncHandler, toSyncRecord, type SyncRecord } from '@/services/sync/records'
import { plainText } from '@/services/text'
import { tasksRuntime } from './runtime'
import { TaskService, payloadOf, type ChecklistItem, type Project, type Task, type TaskPatch, type TaskPriority } from './taskService'
import type { PluginContext } from '@/plugins/context'
import { errorText } from '@/services/errors'

export const TASKS_PLUGIN_ID = 'com.zelk.tasks'
export type SortBy = 'manual' | 'priority' | 'dueDate' | 'createdAt'
export const SORT_CHOICES: readonly SortBy[] = ['manual', 'priority', 'dueDate', 'createdAt']
export const FIXED_FILTERS = ['all', 'today', 'upcoming', 'done'] as const
export const DONE_PAGE = 50
export const SYNC_RELOAD_DELAY_MS = 50
const PRIORITY_RANK: Record<string, number> = { high: 3, medium: 2, low: 1, none: 0 }
const VALID_PRIORITIES: readonly string[] = ['none', 'low', 'medium', 'high']

export const isProjectFilter = (f: string): boolean => !(FIXED_FILTERS as readonly string[]).includes(f)
const isLive = (t: Task) => !t.deletedAt && t.status !== 'deleted'
const day = (d: string | null) => (d ?? '').slice(0, 10)

type Ctx = Pick<PluginContext, 'settings' | 'automation' | 'notify'>

/** Open tasks first by the sort choice, then done ones newest completion first; equal keys keep list order. */
export function sortTasks(list: Task[], sortBy: SortBy): Task[] {
  const open = list.filter((t) => t.status !== 'done')
  const done = list.filter((t) => t.status === 'done')
  const byKey: Record<SortBy, (a: Task, b: Task) => number> = {
    priority: (a, b) => (PRIORITY_RANK[b.priority] ?? 0) - (PRIORITY_RANK[a.priority] ?? 0),
    dueDate: (a, b) => {
      if (a.dueDate && b.dueDate) return day(a.dueDate) < day(b.dueDate) ? -1 : day(a.dueDate) > day(b.dueDate) ? 1 : 0
      return a.dueDate ? -1 : b.dueDate ? 1 : 0
    },
    createdAt: (a, b) => (a.createdAt > b.createdAt ? -1 : a.createdAt < b.createdAt ? 1 : 0),
    manual: (a, b) => a.sortOrder - b.sortOrder,
  }
  open.sort(byKey[sortBy])
  done.sort((a, b) => ((b.completedAt ?? '') > (a.completedAt ?? '') ? 1 : (b.completedAt ?? '') < (a.completedAt ?? '') ? -1 : 0))
  return [...open, ...done]
}

/** The tasks a filter shows, in their order. */
export function filterTasks(tasks: Task[], filter: string, sortBy: SortBy, today: string): Task[] {
  const base = tasks.filter(isLive)
  switch (filter) {
    case 'today':
      return sortTasks(
        base.filter((t) => t.status !== 'done' && t.dueDate && day(t.dueDate) <= today),
        sortBy,
      )
    case 'upcoming': {
      const up = base.filter((t) => t.status !== 'done' && t.dueDate && day(t.dueDate) > today)
      if (sortBy !== 'manual') return sortTasks(up, sortBy)
      return up.sort((a, b) => (day(a.dueDate) < day(b.dueDate) ? -1 : day(a.dueDate) > day(b.dueDate) ? 1 : a.sortOrder - b.sortOrder))
    }
    case 'done':
      return base.filter((t) => t.status === 'done')
    case 'all':
      return sortTasks(base, sortBy)
    default:
      return sortTasks(
        base.filter((t) => t.projectId === filter),
        sortBy,
      )
  }
}

/** The sort positions of a manual reorder: the old values ascending, each raised above its predecessor. */
export function reorderValues(current: number[]): number[] {
  const v = [...current].sort((a, b) => a - b)
  for (let i = 1; i < v.length; i++) if (v[i]! <= v[i - 1]!) v[i] = v[i - 1]! + 1
  return v
}

export const useTasksStore = defineStore('tasks', () => {
  const service = shallowRef<TaskService | null>(tasksRuntime.started())
  let ctx: Ctx | null = null

  const tasks = ref<Task[]>([])
  const projects = ref<Project[]>([])
  const trashedTasks = ref<Task[]>([])
  let trashRead = false
  const activeFilter = ref<string>('all')
  const activeTaskId = ref<string | null>(null)
  const loading = ref(false)
  const loadError = ref<string | null>(null)
  const newTaskTitle = ref('')
  const sortBy = ref<SortBy>('manual')
  const checklist = ref<ChecklistItem[]>([])
  const checklistTaskId = ref<string | null>(null)
  const checklistCounts = ref<Record<string, { total: number; done: number }>>({})
  const doneCounts = ref<Record<string, number>>({})
  const quickAddTick = ref(0)
  const serviceReady = computed(() => service.value !== null)
  const today = useToday()

  // ---- load numbers and the write counter ---------------------------------
  let loadSeq = 0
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
      if (writesRunning === 0) for (const f of afterWrites.splice(0)) f()
    }
  }

  const find = (id: string) => tasks.value.find((t) => t.id === id)
  const activeTask = computed(() => (activeTaskId.value ? (find(activeTaskId.value) ?? null) : null))
  const filteredTasks = computed(() => filterTasks(tasks.value, activeFilter.value, sortBy.value, today.value))
  const openLive = (t: Task) => isLive(t) && t.status !== 'done'
  const todayCount = computed(() => tasks.value.filter((t) => openLive(t) && t.dueDate && day(t.dueDate) <= today.value).length)
  const openCountByProject = computed(() => {
    const out: Record<string, number> = {}
    for (const t of tasks.value) if (openLive(t) && t.projectId) out[t.projectId] = (out[t.projectId] ?? 0) + 1
    return out
  })
  const doneTotalCount = computed(() => doneCounts.value[''] ?? 0)
  const doneKey = computed(() => (isProjectFilter(activeFilter.value) ? activeFilter.value : ''))
  const loadedDoneOf = (key: string) => tasks.value.filter((t) => isLive(t) && t.status === 'done' && (key === '' || t.projectId === key)).length
  const hasMoreDone = computed(() => {
    const n = doneCounts.value[doneKey.value]
    return n !== undefined && loadedDoneOf(doneKey.value) < n
  })

  function bumpDone(projectId: string | null, delta: number) {
    const next = { ...doneCounts.value }
    for (const key of ['', ...(projectId ? [projectId] : [])]) {
      if (next[key] !== undefined) next[key] = Math.max(0, next[key] + delta)
    }
    doneCounts.value = next
  }

  function attach(svc: TaskService, context: Ctx) {
    service.value = svc
    ctx = context
    const local = context.settings.get<unknown>('sortBy', undefined)
    if (SORT_CHOICES.includes(local as SortBy)) sortBy.value = local as SortBy
    void (async () => {
      const stored = await context.settings.get('sortBy')
      if (SORT_CHOICES.includes(stored as SortBy)) sortBy.value = stored as SortBy
    })()
  }

  function setSortBy(choice: SortBy) {
    if (!SORT_CHOICES.includes(choice) || sortBy.value === choice) return
    sortBy.value = choice
    void ctx?.settings.set('sortBy', choice).catch((err: unknown) => console.warn('[TasksStore] sortBy:', err))
  }

  const fire = (name: 'task:created' | 'task:completed', title: string) => ctx?.automation.fire(name, { title })

  async function loadAll(): Promise<void> {
    const svc = service.value
    if (!svc) return
    const mine = ++loadSeq
    const writesAtStart = writesStarted
    const project = isProjectFilter(activeFilter.value) ? activeFilter.value : null
    loading.value = true
    try {
      const [open, projs, done, doneN, pDone, pDoneN] = await Promise.all([
        svc.getAllTasks(),
        svc.getAllProjects(),
        svc.getDoneTasks(DONE_PAGE, 0),
        svc.countDoneTasks(),
        project ? svc.getDoneTasks(DONE_PAGE, 0, project) : Promise.resolve([]),
        project ? svc.countDoneTasks(project) : Promise.resolve(0),
      ])
      const list = [...open, ...done]
      const seen = new Set(list.map((t) => t.id))
      for (const t of pDone) if (!seen.has(t.id)) list.push(t)
      const selected = activeTaskId.value
      if (selected && !list.some((t) => t.id === selected)) {
        const t = await svc.getTaskById(selected)
        if (t) list.push(t)
      }
      const warnEmpty = <T>(fallback: T) => (err: unknown) => {
        console.warn('[TasksStore] checklist:', err)
        return fallback
      }
      const [counts, items] = await Promise.all([
        svc.checklist.counts().catch(warnEmpty({})),
        selected ? svc.checklist.list(selected).catch(warnEmpty<ChecklistItem[]>([])) : Promise.resolve<ChecklistItem[]>([]),
      ])
      if (mine !== loadSeq) return
      if (writesStarted !== writesAtStart || writesRunning > 0) {
        if (writesRunning === 0) void loadAll()
        else afterWrites.push(() => void loadAll())
        return
      }
      tasks.value = list
      projects.value = projs
      checklistCounts.value = counts
      const dc: Record<string, number> = { '': doneN }
      if (project) dc[project] = pDoneN
      doneCounts.value = dc
      if (selected && checklistTaskId.value === selected && activeTaskId.value === selected) checklist.value = items
      loadError.value = null
      loading.value = false
    } catch (err) {
      if (mine === loadSeq) {
        loading.value = false
        loadError.value = errorText(err)
      }
      throw err
    }
  }

  async function loadDonePage(key: string, offset: number) {
    const svc = service.value
    if (!svc) return
    const [page, n] = await Promise.all([svc.getDoneTasks(DONE_PAGE, offset, key || undefined), svc.countDoneTasks(key || undefined)])
    const seen = new Set(tasks.value.map((t) => t.id))
    tasks.value = [...tasks.value, ...page.filter((t) => !seen.has(t.id))]
    doneCounts.value = { ...doneCounts.value, [key]: n }
  }

  function setFilter(filter: string) {
    activeFilter.value = filter
    activeTaskId.value = null
    if (isProjectFilter(filter) && doneCounts.value[filter] === undefined) {
      void loadDonePage(filter, 0).catch((err: unknown) => console.warn('[TasksStore] done page:', err))
    }
  }

  async function loadMoreDone() {
    await loadDonePage(doneKey.value, loadedDoneOf(doneKey.value))
  }

  async function openTask(id: string, status?: string) {
    activeFilter.value = status === 'done' ? 'done' : 'all'
    activeTaskId.value = id
    await loadAll()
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
    const t = find(id)
    if (!svc || !t) return
    const status = t.status === 'done' ? 'todo' : 'done'
    t.status = status
    t.completedAt = status === 'done' ? new Date().toISOString() : null
    bumpDone(t.projectId, status === 'done' ? 1 : -1)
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
    const t = find(id)
    if (t) {
      if (t.status === 'done' && Object.hasOwn(patch, 'projectId') && patch.projectId !== t.projectId) {
        const next = { ...doneCounts.value }
        if (t.projectId && next[t.projectId] !== undefined) next[t.projectId] = Math.max(0, next[t.projectId]! - 1)
        if (patch.projectId && next[patch.projectId] !== undefined) next[patch.projectId] = next[patch.projectId]! + 1
        doneCounts.value = next
      }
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
    const wasDone = t.status === 'done'
    const trashed: Task = { ...t, deletedAt: new Date().toISOString(), status: 'deleted' }
    trashedTasks.value = [trashed, ...trashedTasks.value.filter((x) => x.id !== id)]
    tasks.value = tasks.value.filter((x) => x.id !== id)
    if (activeTaskId.value === id) activeTaskId.value = null
    if (wasDone) bumpDone(t.projectId, -1)
    await counted(() => svc.softDeleteTask(id))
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
      if (back.status === 'done') bumpDone(back.projectId, 1)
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
    const dc = { ...doneCounts.value }
    delete dc[id]
    doneCounts.value = dc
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

  function requestQuickAdd() {
    if (activeFilter.value === 'done') activeFilter.value = 'all'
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
    doneCounts,
    quickAddTick,
    serviceReady,
    activeTask,
    filteredTasks,
    todayCount,
    openCountByProject,
    doneTotalCount,
    hasMoreDone,
    attach,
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
  const reload = sharedDelayedReload(() => store.loadAll())
  registerSyncHandler('tasks', {
    upsert: (o) => svc.upsertFromRemote(o),
    softDelete: (id, ms) => svc.softDeleteFromRemote(id, ms),
    reload,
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
