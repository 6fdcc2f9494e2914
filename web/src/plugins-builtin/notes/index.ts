// The notes feature's entry: sidebar item, commands, settings page, schema
// migrations, the note link type, the search provider and the sync
// declarations, all through the plugin context. The store and its service
// load when notes are first used (lifecycle.ts), not at set-up.
import { defineAsyncComponent, watch } from 'vue'
import { accountSignedIn } from './account'
import { t } from '@/i18n'
import { likePattern, registerLinkType } from '@/services/links/linkTypes'
import type { PluginDefinition } from '@/plugins/loader'
import type { PluginContext } from '@/plugins/context'
import { notesMigrations } from './migrations'
import { loadedNotesStore, notesSetUp, notesStore } from './lifecycle'
import { noteExcerpt } from './text'

const NotesView = defineAsyncComponent(() => import('./views/NotesView.vue'))
const NotesSettingsPage = defineAsyncComponent(() => import('./views/NotesSettingsPage.vue'))

export const VERSION_PRUNE_DELAY_MS = 20000
const SUBTITLE_CHARS = 80

const teardowns: (() => void)[] = []

const untitled = (title: unknown) => (typeof title === 'string' && title !== '' ? title : t('common.untitled'))
const subtitle = (content: unknown) => noteExcerpt(typeof content === 'string' ? content : '').slice(0, SUBTITLE_CHARS)

/** Goes to the notes screen, then opens the note in the next turn. */
function openFromOutside(ctx: PluginContext, id: string): void {
  void ctx.ui.navigate('/notes').then(() => setTimeout(() => void notesStore().then((store) => store.openNote(id))))
}

function registerNoteLinkType(ctx: PluginContext): () => void {
  return registerLinkType({
    type: 'note',
    label: t('nt.note'),
    icon: 'lucide:FileText',
    order: 1,
    async resolve(ids) {
      if (ids.length === 0) return {}
      const rows = await ctx.db.query(`SELECT id, title, is_deleted FROM notes WHERE id IN (${ids.map(() => '?').join(', ')})`, ids)
      return Object.fromEntries(rows.map((r) => [String(r.id), { title: untitled(r.title), trashed: Number(r.is_deleted) === 1 }]))
    },
    async search(query, limit) {
      const q = query.trim()
      const rows =
        q === ''
          ? await ctx.db.query('SELECT id, title, content FROM notes WHERE is_deleted = 0 ORDER BY updated_at DESC LIMIT ?', [limit])
          : await ctx.db.query(
              "SELECT id, title, content FROM notes WHERE is_deleted = 0 AND (title LIKE ? ESCAPE '\\' OR content LIKE ? ESCAPE '\\') ORDER BY updated_at DESC LIMIT ?",
              [likePattern(q), likePattern(q), limit],
            )
      return rows.map((r) => ({ id: String(r.id), title: untitled(r.title), subtitle: subtitle(r.content) }))
    },
    open: (id) => openFromOutside(ctx, id),
  })
}

const definition: PluginDefinition = {
  async setup(ctx) {
    ctx.logger.info('Setting up Notes plugin...')
    ctx.ui.registerSidebarItem({ id: 'notes', icon: 'lucide:PenLine', label: t('common.notes'), order: 1, route: '/notes', component: NotesView })
    ctx.ui.registerCommand({ id: 'notes:new', label: t('nt.newNote'), icon: 'lucide:PenLine', shortcut: 'Ctrl+N', handler: () => ctx.events.emit('notes:create', {}) })
    ctx.ui.registerCommand({
      id: 'notes:search',
      label: t('nt.searchNotes'),
      icon: 'lucide:Search',
      shortcut: 'Ctrl+Shift+F',
      handler: () => ctx.events.emit('notes:focus-search'),
    })
    ctx.ui.registerSettingsPage({ id: 'notes-settings', label: t('common.notes'), icon: 'lucide:PenLine', component: NotesSettingsPage })

    // The meta table first, so reading the recorded version never fails on a new database.
    await ctx.db.migrate('CREATE TABLE IF NOT EXISTS notes_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)')
    const result = await ctx.db.runMigrations(notesMigrations(ctx), { table: 'notes_meta', logger: ctx.logger })
    if (result.failed) throw new Error(`Notes migration v${result.failed.version} failed: ${result.failed.error}`)
    if (result.ran.length > 0) ctx.logger.info(`Notes schema v${result.from} → v${result.to}`)

    notesSetUp(ctx)
    const retryRevokes = () => void notesStore().then((store) => store.retryPendingRevokes()).catch(() => 0)
    // The version history is pruned a while after the start. Revokes of deleted
    // notes' links that did not reach the server are told again then, which
    // needs an account: without one the store is not loaded for it.
    const prune = setTimeout(() => {
      const service = loadedNotesStore()?.notesService()
      if (service) void service.versions.prune()
      else void import('./versions').then(({ NoteVersions }) => new NoteVersions(ctx).prune()).catch(() => undefined)
      if (loadedNotesStore() || accountSignedIn()) retryRevokes()
    }, VERSION_PRUNE_DELAY_MS)
    teardowns.push(() => clearTimeout(prune))
    // ... and again at each sign-in.
    teardowns.push(
      watch(
        accountSignedIn,
        (signedIn, before) => {
          if (signedIn && !before) retryRevokes()
        },
      ),
    )

    // Only a loaded store can have an edit waiting to be saved.
    const flush = () => void loadedNotesStore()?.useNotesStore().flushPendingSave()
    const onVisibility = () => {
      if (document.visibilityState === 'hidden') flush()
    }
    document.addEventListener('visibilitychange', onVisibility)
    window.addEventListener('pagehide', flush)
    window.addEventListener('beforeunload', flush)
    teardowns.push(() => {
      document.removeEventListener('visibilitychange', onVisibility)
      window.removeEventListener('pagehide', flush)
      window.removeEventListener('beforeunload', flush)
    })
    ctx.logger.info('DB migration complete (FTS5 disabled for sandbox compatibility)')

    teardowns.push(
      ctx.events.on('notes:create', (payload) => {
        const p = (payload ?? {}) as { title?: string; content?: string; fromAutomation?: boolean }
        void (async () => {
          if (!p.fromAutomation && !location.hash.startsWith('#/notes')) await ctx.ui.navigate('/notes')
          await (await notesStore()).createNote({ title: p.title, content: p.content, fromAutomation: p.fromAutomation })
        })()
      }),
      ctx.events.on('notes:reload', () => {
        const store = loadedNotesStore()?.useNotesStore()
        if (store?.isLoaded()) void store.loadAll()
      }),
    )

    ctx.sync.register('notes', {
      table: 'notes',
      fields: ['id', 'notebook_id', 'title', 'content', 'is_pinned', 'is_deleted', 'deleted_at', 'created_at', 'updated_at', 'color', 'word_count'],
      encryptedFields: ['title', 'content'],
    })
    ctx.sync.register('notebooks', { table: 'notebooks', fields: ['id', 'name', 'parent_id', 'sort_order', 'created_at', 'updated_at', 'deleted_at'] })
    ctx.sync.register('tags', { table: 'tags', fields: ['id', 'name'] })

    teardowns.push(registerNoteLinkType(ctx))

    ctx.search.register({
      label: t('common.notes'),
      icon: '📝',
      async query(q) {
        try {
          const rows = await ctx.db.ftsSearch('notes', ['title', 'content'], ['id', 'title', 'content', 'is_deleted'], q, { filter: { is_deleted: 0 }, limit: 10 })
          return rows.map((r) => ({
            id: String(r.id),
            title: untitled(r.title),
            subtitle: subtitle(r.content),
            icon: '📝',
            route: '/notes',
            action: () => openFromOutside(ctx, String(r.id)),
          }))
        } catch {
          return []
        }
      },
    })
    ctx.logger.info('✅ Notes plugin ready')
  },

  async teardown() {
    const loaded = loadedNotesStore()
    if (loaded) await loaded.useNotesStore().settleSaves()
    for (const off of teardowns.splice(0)) off()
    notesSetUp(null)
    loaded?.resetNotesService()
  },
}

export default definition
