// The kanban feature's entry: sidebar item, two commands, settings page,
// schema and sync declarations, the "card" link type, the search provider and
// the "kanban:create-card" event — all through the plugin context. The store
// and its services load when the board is first used (runtime.ts).
import { defineAsyncComponent } from 'vue'
import { t } from '@/i18n'
import { pickerMatch, registerLinkType } from '@/services/links/linkTypes'
import type { PluginDefinition } from '@/plugins/loader'
import { openFromSearch } from '../openFromSearch'
import { setupKanbanSchema } from './schema'
import { storeLoader } from '../featureRuntime'
import { KANBAN_PLUGIN_ID, kanbanRuntime } from './runtime'
import { kanbanTrash } from './trash'
import { kanbanExportCard } from './dataCards'
import { cardsDueSource } from './due'
import { kanbanTodayCard } from './today'
import { marks } from '../rows'

const KanbanView = defineAsyncComponent(() => import('./views/KanbanView.vue'))
const KanbanSettingsPage = defineAsyncComponent(() => import('./views/KanbanSettingsPage.vue'))
const loadStore = storeLoader(kanbanRuntime, () => import('./store'))
/** The kanban store, loading its module (and so starting the services) on first need. */
const kanbanStore = async () => (await loadStore()).useKanbanStore()
const PRIORITY_MARK: Record<string, string> = { high: '🔴', medium: '🟡', low: '🟢', none: '⚪' }

let teardowns: (() => void)[] = []

const definition: PluginDefinition = {
  async setup(ctx) {
    ctx.logger.info('Setting up Kanban plugin...')
    ctx.ui.registerSidebarItem({ id: 'kanban', icon: 'lucide:Trello', label: 'Kanban', order: 4, route: '/kanban', component: KanbanView })
    ctx.ui.registerCommand({ id: 'kanban:new-card', label: t('kanban.newCard'), icon: 'lucide:SquarePlus', handler: () => ctx.events.emit('kanban:create-card') })
    ctx.ui.registerCommand({
      id: 'kanban:new-board',
      label: t('kanban.newBoard'),
      icon: 'lucide:Trello',
      handler: () => openFromSearch(ctx, '/kanban', async () => (await kanbanStore()).requestAddBoard()),
    })
    ctx.ui.registerSettingsPage({ id: 'kanban-settings', label: 'Kanban', icon: 'lucide:Trello', component: KanbanSettingsPage })

    await setupKanbanSchema(ctx.db)
    kanbanRuntime.setUp(ctx)
    ctx.trash.register(kanbanTrash)
    ctx.syncSources.register({ order: 40, load: async () => (await loadStore()).useKanbanStore() })
    ctx.today.register(kanbanTodayCard(ctx))
    ctx.dueItems.register(cardsDueSource(ctx))
    ctx.dataCards.registerExport(kanbanExportCard)

    for (const f of teardowns) f()
    teardowns = []
    teardowns.push(
      registerLinkType({
        type: 'card',
        owner: KANBAN_PLUGIN_ID,
        label: t('kanban.kanbanCard'),
        icon: 'lucide:SquareKanban',
        order: 5,
        async resolve(ids) {
          if (ids.length === 0) return {}
          const rows = await ctx.db.query<Record<string, string | null>>(
            `SELECT k.id AS id, k.title AS title, k.deleted_at AS deleted_at, k.archived_at AS archived_at, c.name AS column_name,
                    c.archived_at AS col_archived, b.name AS board_name
             FROM kanban_cards k LEFT JOIN kanban_columns c ON c.id = k.column_id LEFT JOIN kanban_boards b ON b.id = c.board_id
             WHERE k.id IN (${marks(ids.length)})`,
            ids,
          )
          const out: Record<string, { title: string; subtitle: string; trashed: boolean }> = {}
          for (const r of rows) {
            const place = [r.board_name, r.column_name].filter((x): x is string => !!x).join(' › ')
            const archived = !!r.archived_at || !!r.col_archived
            out[r.id!] = {
              title: r.title || t('kanban.card'),
              subtitle: archived ? `${place} ${t('kanban.archivedSuffix')}`.trim() : place,
              trashed: !!r.deleted_at,
            }
          }
          return out
        },
        async search(query, limit) {
          try {
            const match =
              query.trim() === '' ? null : await pickerMatch(ctx.db, query, { fts: { table: 'kanban_cards', fields: ['title', 'description'], filter: { deleted_at: null } }, like: ['k.title'], id: 'k.id' })
            const rows = await ctx.db.query<Record<string, string | null>>(
              `SELECT k.id AS id, k.title AS title, c.name AS column_name, b.name AS board_name FROM kanban_cards k
               JOIN kanban_columns c ON c.id = k.column_id LEFT JOIN kanban_boards b ON b.id = c.board_id
               WHERE k.deleted_at IS NULL AND k.archived_at IS NULL AND c.archived_at IS NULL${match ? ` AND ${match.sql}` : ''}
               ORDER BY k.updated_at DESC LIMIT ?`,
              [...(match?.params ?? []), limit],
            )
            return rows.map((r) => ({
              id: r.id!,
              title: r.title || t('kanban.card'),
              subtitle: [r.board_name, r.column_name].filter((x): x is string => !!x).join(' › '),
            }))
          } catch {
            return []
          }
        },
        open: (id) => openFromSearch(ctx, '/kanban', async () => (await kanbanStore()).openCard(id)),
      }),
    )

    ctx.search.register({
      label: 'Kanban',
      icon: '📊',
      async query(q) {
        try {
          const hits = await ctx.db.ftsSearch<Record<string, string | null>>(
            'kanban_cards',
            ['title', 'description'],
            ['id', 'title', 'description', 'priority', 'column_id'],
            q,
            { filter: { deleted_at: null }, limit: 10 },
          )
          return hits.map((h) => ({
            id: h.id!,
            title: h.title || t('common.untitledCard'),
            subtitle: [PRIORITY_MARK[h.priority ?? 'none'] ?? PRIORITY_MARK.none, (h.description ?? '').slice(0, 60)].filter((p) => p !== '').join(' '),
            icon: '📊',
            route: '/kanban',
            action: () => openFromSearch(ctx, '/kanban', async () => (await kanbanStore()).openCard(h.id!)),
          }))
        } catch {
          return []
        }
      },
    })

    teardowns.push(
      ctx.events.on('kanban:create-card', () => {
        void ctx.ui.navigate('/kanban').then(async () => (await kanbanStore()).requestAddCard())
      }),
    )
    ctx.logger.info('✅ Kanban plugin ready')
  },
  teardown() {
    for (const f of teardowns) f()
    teardowns = []
    kanbanRuntime.setUp(null)
  },
}

export default definition
