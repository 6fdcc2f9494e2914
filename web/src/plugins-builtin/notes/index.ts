// The notes feature's entry: sidebar item, commands, settings page, schema
// migrations, the note link type, the search provider and the sync
// declarations, all through the plugin context. The store and its service
// load when notes are first used (runtime.ts), not at set-up.
import { defineAsyncComponent, watch } from 'vue'
import { accountSignedIn } from './account'
import { t } from '@/i18n'
import { pickerMatch, registerLinkType } from '@/services/links/linkTypes'
import type { PluginDefinition } from '@/plugins/loader'
import type { PluginContext } from '@/plugins/context'
import { notesMigrations } from './migrations'
import { storeLoader } from '../featureRuntime'
import { notesRuntime } from './runtime'
import { noteExcerpt } from './text'
import { notesTrash } from './trash'
import { appleNotesImportCard, notesExportCard, notesImportCard } from './dataCards'
import { clipLinkHandler } from './clip/handler'
import { importBatchFromPlugin } from './io/service'
import { pinnedTodayCard } from './today'
import { requestNotesFocus } from './focusRequest'
import { marks } from '../rows'
import { flushOnPageLeave } from '@/services/pageLeave'

const NotesView = defineAsyncComponent(() => import('./views/NotesView.vue'))
const NotesSettingsPage = defineAsyncComponent(() => import('./views/NotesSettingsPage.vue'))

export const VERSION_PRUNE_DELAY_MS = 20000
const SUBTITLE_CHARS = 80

const teardowns: (() => void)[] = []

const loadStore = storeLoader(notesRuntime, () => import('./store'))
/** The notes store, loading its module (and so starting the service) on first need. */
const notesStore = async () => (await loadStore()).useNotesStore()
/** The store module's part when it has loaded, without loading it. */
const loadedNotesStore = () => notesRuntime.store()

const untitled = (title: unknown) => (typeof title === 'string' && title !== '' ? title : t('common.untitled'))
const subtitle = (content: unknown) => noteExcerpt(typeof content === 'string' ? content : '').slice(0, SUBTITLE_CHARS)

/** Goes to the notes screen, then opens the note in the next turn. */
function openFromOutside(ctx: PluginContext, id: string): void {
  void ctx.ui.navigate('/notes').then(() => setTimeout(() => void notesStore().then((store) => store.openNote(id))))
}

function registerNoteLinkType(ctx: PluginContext): () => void {
  return registerLinkType({
    type: 'note',
    label: t('notes.note'),
    icon: 'lucide:FileText',
    order: 1,
    async resolve(ids) {
      if (ids.length === 0) return {}
      const rows = await ctx.db.query(`SELECT id, title, is_deleted FROM notes WHERE id IN (${marks(ids.length)})`, ids)
      return Object.fromEntries(rows.map((r) => [String(r.id), { title: untitled(r.title), trashed: Number(r.is_deleted) === 1 }]))
    },
    async search(query, limit) {
      const q = query.trim()
      const match = q === '' ? null : await pickerMatch(ctx.db, q, { fts: { table: 'notes', fields: ['title', 'content'], filter: { is_deleted: 0 } }, like: ['title', 'content'], id: 'id' })
      const rows = !match
        ? await ctx.db.query('SELECT id, title, content FROM notes WHERE is_deleted = 0 ORDER BY updated_at DESC LIMIT ?', [limit])
        : await ctx.db.query(`SELECT id, title, content FROM notes WHERE is_deleted = 0 AND ${match.sql} ORDER BY updated_at DESC LIMIT ?`, [...match.params, limit])
      return rows.map((r) => ({ id: String(r.id), title: untitled(r.title), subtitle: subtitle(r.content) }))
    },
    open: (id) => openFromOutside(ctx, id),
  })
}

const definition: PluginDefinition = {
  async setup(ctx) {
    ctx.logger.info('Setting up Notes plugin...')
    ctx.ui.registerSidebarItem({ id: 'notes', icon: 'lucide:PenLine', label: t('common.notes'), order: 1, route: '/notes', component: NotesView })
    ctx.ui.registerCommand({ id: 'notes:new', label: t('notes.newNote'), icon: 'lucide:PenLine', shortcut: 'Ctrl+N', handler: () => ctx.events.emit('notes:create', {}) })
    ctx.ui.registerCommand({
      id: 'notes:search',
      label: t('notes.searchNotes'),
      icon: 'lucide:Search',
      shortcut: 'Ctrl+Shift+F',
      // From another view it opens the notes first, whose list takes the focus.
      handler: async () => {
        if (!location.hash.startsWith('#/notes')) await ctx.ui.navigate('/notes')
        ctx.events.emit('notes:focus-search')
      },
    })
    ctx.ui.registerSettingsPage({ id: 'notes-settings', label: t('common.notes'), icon: 'lucide:PenLine', component: NotesSettingsPage })

    // The meta table first, so reading the recorded version never fails on a new database.
    await ctx.db.migrate('CREATE TABLE IF NOT EXISTS notes_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)')
    const result = await ctx.db.runMigrations(notesMigrations(ctx), { table: 'notes_meta', logger: ctx.logger })
    if (result.failed) throw new Error(t('pluginLoading.featureMigrationFailed', { feature: t('common.notes'), ...result.failed }))
    if (result.ran.length > 0) ctx.logger.info(`Notes schema v${result.from} → v${result.to}`)

    notesRuntime.setUp(ctx)
    ctx.trash.register(notesTrash)
    ctx.syncSources.register({
      order: 10,
      ownQueue: ['notes', 'notebooks'],
      load: async () => (await loadStore()).useNotesStore(),
      async afterPush(done, pushStart) {
        const store = (await loadStore()).useNotesStore()
        await store.cleanupNotebookTombstones()
        const ids = (type: string) => done.filter((r) => r.entity_type === type).map((r) => r.entity_id)
        await store.dequeueAfterPush(ids('notes'), ids('notebooks'), pushStart)
      },
    })
    ctx.today.register(pinnedTodayCard(ctx))
    ctx.dataCards.registerExport(notesExportCard)
    ctx.dataCards.registerImport(notesImportCard)
    ctx.dataCards.registerImport(appleNotesImportCard)
    ctx.deepLinks.register(clipLinkHandler)
    ctx.notesImport.provide({ importBatch: importBatchFromPlugin })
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

    // Only a loaded store can have an edit waiting to be saved. It is kept as a
    // draft first: a reload may end the page before the save's calls are made.
    const flush = () => {
      const store = loadedNotesStore()?.useNotesStore()
      if (!store) return
      store.keepUnsavedDraft()
      void store.flushPendingSave()
    }
    teardowns.push(flushOnPageLeave(flush))
    ctx.logger.info('DB migration complete (FTS5 disabled for sandbox compatibility)')

    teardowns.push(
      ctx.events.on('notes:create', (payload) => {
        const p = (payload ?? {}) as { title?: string; content?: string; fromAutomation?: boolean }
        void (async () => {
          if (!p.fromAutomation && !location.hash.startsWith('#/notes')) await ctx.ui.navigate('/notes')
          await (await notesStore()).createNote({ title: p.title, content: p.content, fromAutomation: p.fromAutomation })
          // The new note's title takes the keys next, as after the list's "+" button.
          if (!p.fromAutomation) requestNotesFocus('title')
        })()
      }),
      ctx.events.on('notes:focus-search', () => requestNotesFocus('search')),
      ctx.events.on('notes:reload', () => {
        const store = loadedNotesStore()?.useNotesStore()
        if (store?.isLoaded()) void store.loadAll()
      }),
    )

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
    notesRuntime.setUp(null)
    loaded?.resetNotesService()
  },
}

export default definition
