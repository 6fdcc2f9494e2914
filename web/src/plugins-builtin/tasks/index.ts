// The tasks feature's entry: sidebar item, command, settings page, schema,
// store and sync, the "task" link type, the search provider and the
// "tasks:create" event — all through the plugin context.
import { defineAsyncComponent } from 'vue'
import { t } from '@/i18n'
import { dueLabel } from '@/services/dates'
import { pickerMatch, registerLinkType } from '@/services/links/linkTypes'
import type { PluginDefinition } from '@/plugins/loader'
import { setupTasksSchema } from './schema'
import { useTasksStore, TASKS_PLUGIN_ID } from './store'
import { tasksRuntime } from './runtime'
import { openFromSearch } from '../openFromSearch'
import { tasksTrash } from './trash'
import { tasksExportCard } from './dataCards'
import { tasksDueSource } from './due'
import { tasksTodayCard } from './today'
import { marks } from '../rows'

const TasksView = defineAsyncComponent(() => import('./views/TasksView.vue'))
const TasksSettingsPage = defineAsyncComponent(() => import('./views/TasksSettingsPage.vue'))
const ICON = 'lucide:CheckCircle2'

const STATUS_TEXT = (status: string): string => (status === 'done' ? t('tasks.done') : status === 'in_progress' ? t('tasks.inProgress') : t('tasks.toDo'))
const SEARCH_STATUS: Record<string, () => string> = { todo: () => t('tasks.notDone'), in_progress: () => t('tasks.inProgress'), done: () => t('tasks.done') }
const SEARCH_PRIORITY: Record<string, () => string> = {
  high: () => t('tasks.highPriority'),
  medium: () => t('tasks.mediumPriority'),
  low: () => t('tasks.lowPriority'),
}

let teardowns: (() => void)[] = []

const definition: PluginDefinition = {
  async setup(ctx) {
    ctx.logger.info('Setting up Tasks plugin...')
    const store = useTasksStore()
    ctx.ui.registerSidebarItem({
      id: 'tasks',
      icon: ICON,
      label: t('common.tasks'),
      order: 2,
      route: '/tasks',
      component: TasksView,
      badge: () => store.todayCount || null,
    })
    ctx.ui.registerCommand({ id: 'tasks:new', label: t('tasks.newTask'), icon: ICON, shortcut: 'Ctrl+T', handler: () => ctx.events.emit('tasks:create') })
    ctx.ui.registerSettingsPage({ id: 'tasks-settings', label: t('common.tasks'), icon: ICON, component: TasksSettingsPage })

    await setupTasksSchema(ctx.db, ctx.logger)
    tasksRuntime.setUp(ctx)
    ctx.trash.register(tasksTrash)
    ctx.syncSources.register({ order: 20, load: async () => (await import('./store')).useTasksStore() })
    ctx.today.register(tasksTodayCard(ctx))
    ctx.dueItems.register(tasksDueSource(ctx))
    ctx.dataCards.registerExport(tasksExportCard)

    for (const f of teardowns) f()
    teardowns = []
    const openTask = async (id: string) => {
      const [row] = await ctx.db.query<{ status: string }>('SELECT status FROM tasks WHERE id = ?', [id])
      await store.openTask(id, row?.status)
    }
    teardowns.push(
      registerLinkType({
        type: 'task',
        owner: TASKS_PLUGIN_ID,
        label: t('common.tasks'),
        icon: 'lucide:SquareCheck',
        order: 2,
        async resolve(ids) {
          if (ids.length === 0) return {}
          const rows = await ctx.db.query<Record<string, string | null>>(
            `SELECT id, title, status, due_date, deleted_at FROM tasks WHERE id IN (${marks(ids.length)})`,
            ids,
          )
          const out: Record<string, { title: string; subtitle: string; trashed: boolean }> = {}
          for (const r of rows) {
            const parts = [STATUS_TEXT(r.status ?? '')]
            if (r.due_date) parts.push(dueLabel(r.due_date).label)
            out[r.id!] = { title: r.title || t('common.untitledTask'), subtitle: parts.join(' · '), trashed: !!r.deleted_at }
          }
          return out
        },
        async search(query, limit) {
          try {
            const match = query.trim() === '' ? null : await pickerMatch(ctx.db, query, { fts: { table: 'tasks', fields: ['title'], filter: { deleted_at: null } }, like: ['title'], id: 'id' })
            const rows = await ctx.db.query<Record<string, string | null>>(
              `SELECT id, title, status, due_date FROM tasks WHERE deleted_at IS NULL${match ? ` AND ${match.sql}` : ''} ORDER BY (status = 'done'), updated_at DESC LIMIT ?`,
              [...(match?.params ?? []), limit],
            )
            return rows.map((r) => ({
              id: r.id!,
              title: r.title || t('common.untitledTask'),
              subtitle: [STATUS_TEXT(r.status ?? ''), ...(r.due_date ? [dueLabel(r.due_date).label] : [])].join(' · '),
            }))
          } catch {
            return []
          }
        },
        open: (id) => openFromSearch(ctx, '/tasks', () => openTask(id)),
      }),
    )

    ctx.search.register({
      label: t('common.tasks'),
      icon: '✅',
      async query(q) {
        try {
          const hits = await ctx.db.ftsSearch<Record<string, string | null>>('tasks', ['title'], ['id', 'title', 'status', 'priority'], q, {
            filter: { deleted_at: null },
            limit: 10,
          })
          return hits.map((h) => {
            const status = h.status ?? ''
            const parts = [SEARCH_STATUS[status]?.() ?? status, SEARCH_PRIORITY[h.priority ?? '']?.() ?? ''].filter((p) => p !== '')
            return {
              id: h.id!,
              title: h.title || t('common.untitledTask'),
              subtitle: parts.join(' · '),
              icon: status === 'done' ? '✅' : '☐',
              route: '/tasks',
              action: () => openFromSearch(ctx, '/tasks', () => store.openTask(h.id!, status)),
            }
          })
        } catch {
          return []
        }
      },
    })

    teardowns.push(
      ctx.events.on('tasks:create', (payload) => {
        const p = (payload ?? {}) as { title?: unknown; priority?: unknown; fromAutomation?: unknown }
        if (typeof p.title === 'string' && p.title.trim() !== '') {
          void store
            .addTask(p.title, { priority: typeof p.priority === 'string' ? p.priority : undefined, fromAutomation: p.fromAutomation === true })
            .catch(() => {})
        } else {
          void ctx.ui.navigate('/tasks').then(() => store.requestQuickAdd())
        }
      }),
    )
    ctx.logger.info('✅ Tasks plugin ready')
  },
  teardown() {
    for (const f of teardowns) f()
    teardowns = []
    tasksRuntime.setUp(null)
  },
}

export default definition
