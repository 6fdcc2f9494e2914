// The files feature: its page, the "new folder" command, the settings page,
// the library's migrations and store, the "file" link type and the search
// provider, all through the plugin context. The tables stay on this device:
// no sync source is registered.
import { defineAsyncComponent } from 'vue'
import { t } from '@/i18n'
import { pickerMatch, registerLinkType } from '@/services/links/linkTypes'
import type { PluginDefinition } from '@/plugins/loader'
import type { PluginContext } from '@/plugins/context'
import type { SearchResult } from '@/stores/shellRegistry'
import { FILES_PLUGIN_ID, formatSize, isFolder } from './model'
import { filesMigrations, searchItemsByTag } from './service'
import { useFilesStore } from './store'
import { filesRuntime } from './runtime'
import { installBackground, searchFileContent, startContentIndex, stopContentIndex, stopFilesWatch } from './background'
import { CONTENT_START_DELAY_MS, snippetText } from './contentIndex'
import { marks, str } from '../rows'
import { filesTrash } from './trash'

const FilesView = defineAsyncComponent(() => import('./views/FilesView.vue'))
const FilesSettingsPage = defineAsyncComponent(() => import('./views/FilesSettingsPage.vue'))

export const SEARCH_LIMIT = 10
const teardowns: (() => void)[] = []

/** Goes to the files screen, then opens the item once the navigation has run. */
export function openFromSearch(ctx: Pick<PluginContext, 'ui'>, id: string): void {
  void ctx.ui.navigate('/files').catch((err: unknown) => console.warn('[Files] navigate:', err))
  setTimeout(() => void useFilesStore().openItem(id), 0)
}

const linkSubtitle = (r: Record<string, unknown>) => (r.mime_type === 'folder' ? t('files.folder') : str(r.parent_name) || t('files.myFiles'))
const LINK_ROWS = 'SELECT f.id, f.name, f.mime_type, f.deleted_at, p.name AS parent_name FROM file_items f LEFT JOIN file_items p ON p.id = f.parent_id'

export function registerFileLinkType(ctx: PluginContext): () => void {
  return registerLinkType({
    type: 'file',
    label: t('files.fileLabel'),
    icon: 'lucide:File',
    order: 7,
    localOnly: true,
    owner: FILES_PLUGIN_ID,
    async resolve(ids) {
      if (ids.length === 0) return {}
      const rows = await ctx.db.query(`${LINK_ROWS} WHERE f.id IN (${marks(ids.length)})`, ids)
      return Object.fromEntries(rows.map((r) => [str(r.id), { title: str(r.name), subtitle: linkSubtitle(r), trashed: r.deleted_at !== null && r.deleted_at !== undefined }]))
    },
    async search(query, limit) {
      const q = query.trim()
      const match = q === '' ? null : await pickerMatch(ctx.db, q, { fts: { table: 'file_items', fields: ['name'], filter: { deleted_at: null } }, like: ['f.name'], id: 'f.id' })
      const rows = !match
        ? await ctx.db.query(`${LINK_ROWS} WHERE f.deleted_at IS NULL ORDER BY f.updated_at DESC LIMIT ?`, [limit])
        : await ctx.db.query(`${LINK_ROWS} WHERE f.deleted_at IS NULL AND ${match.sql} ORDER BY f.updated_at DESC LIMIT ?`, [...match.params, limit])
      const out = rows.map((r) => ({ id: str(r.id), title: str(r.name), subtitle: linkSubtitle(r) }))
      if (q !== '' && out.length < limit) {
        try {
          const seen = new Set(out.map((o) => o.id))
          for (const h of await searchItemsByTag(ctx.db, q, limit)) {
            if (out.length >= limit) break
            if (!seen.has(h.id)) out.push({ id: h.id, title: h.name, subtitle: t('files.tagN', { name: h.tag }) })
          }
        } catch {
          /* name hits only */
        }
      }
      return out
    },
    open: (id) => openFromSearch(ctx, id),
  })
}

const iconOf = (mime: string) => (mime === 'folder' ? '📁' : mime.startsWith('image/') ? '🖼️' : mime.startsWith('video/') ? '🎬' : '📄')

/** Name hits first, then tag hits; each step's failure only leaves it out. */
export async function searchFiles(ctx: PluginContext, text: string): Promise<SearchResult[]> {
  const q = text.trim()
  if (q === '') return []
  const found: { id: string; name: string; mime: string; size: number; tag?: string; snippet?: string }[] = []
  const seen = new Set<string>()
  try {
    const rows = await ctx.db.ftsSearch('file_items', ['name'], ['id', 'name', 'mime_type', 'size'], q, { filter: { deleted_at: null }, limit: SEARCH_LIMIT })
    for (const r of rows) {
      const id = str(r.id)
      if (seen.has(id)) continue
      seen.add(id)
      found.push({ id, name: str(r.name), mime: str(r.mime_type), size: Number(r.size) || 0 })
    }
  } catch {
    /* tag hits still come */
  }
  try {
    for (const h of await searchItemsByTag(ctx.db, q, SEARCH_LIMIT)) {
      if (seen.has(h.id)) continue
      seen.add(h.id)
      found.push({ id: h.id, name: h.name, mime: h.mime_type, size: h.size, tag: h.tag })
    }
  } catch {
    /* name hits only */
  }
  try {
    const hits = (await searchFileContent(q, 20)).filter((h) => !seen.has(h.itemId)).slice(0, SEARCH_LIMIT)
    if (hits.length > 0) {
      const snippets = new Map(hits.map((h) => [h.itemId, h.snippet]))
      const rows = await ctx.db.query(`SELECT id, name, mime_type, size FROM file_items WHERE deleted_at IS NULL AND id IN (${marks(hits.length)})`, [...snippets.keys()])
      for (const r of rows) {
        const id = str(r.id)
        if (seen.has(id)) continue
        seen.add(id)
        found.push({ id, name: str(r.name), mime: str(r.mime_type), size: Number(r.size) || 0, snippet: snippetText(snippets.get(id) ?? '') })
      }
    }
  } catch {
    /* name and tag hits only */
  }
  return found.map((f) => ({
    id: f.id,
    title: f.name,
    subtitle: f.snippet !== undefined ? t('files.contentMatch', { text: f.snippet }) : [
      f.tag !== undefined ? t('files.tagN', { name: f.tag }) : '',
      isFolder({ mimeType: f.mime }) ? t('files.folder') : [f.mime, formatSize(f.size, ctx.i18n.localeTag)].join(' · '),
    ].filter((x) => x !== '').join(' · '),
    icon: iconOf(f.mime),
    route: '/files',
    action: () => openFromSearch(ctx, f.id),
  }))
}

const definition: PluginDefinition = {
  settingsSchema: {
    defaultView: { type: 'string', default: 'grid', enum: ['grid', 'list'] },
    defaultSort: { type: 'string', default: 'name_asc', enum: ['name_asc', 'name_desc', 'date_desc', 'date_asc', 'size_desc', 'size_asc'] },
    syntaxHighlight: { type: 'boolean', default: true },
    vaultCapMb: { type: 'number', default: 1024, min: 64, max: 1048576 },
    contentSearch: { type: 'boolean', default: true },
  },
  async setup(ctx) {
    ctx.logger.info('Setting up Files plugin...')
    ctx.ui.registerSidebarItem({ id: 'files', icon: 'lucide:Folder', label: t('common.files'), order: 7, route: '/files', component: FilesView })
    ctx.ui.registerCommand({ id: 'files:new-folder', label: t('files.newFolder'), icon: 'lucide:Folder', handler: () => ctx.events.emit('files:new-folder') })
    ctx.ui.registerSettingsPage({ id: 'files', label: t('common.files'), icon: 'lucide:Folder', component: FilesSettingsPage })
    // The meta table first, so reading the recorded version never fails on a new database.
    await ctx.db.migrate('CREATE TABLE IF NOT EXISTS schema_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)')
    const result = await ctx.db.runMigrations(filesMigrations(ctx.db), { logger: ctx.logger })
    if (result.failed) throw new Error(t('pluginLoading.featureMigrationFailed', { feature: t('common.files'), ...result.failed }))
    filesRuntime.setUp(ctx)
    ctx.trash.register(filesTrash)
    installBackground()
    // Rows written without a name sort key get one once the start has settled (the screen's first read fills them too).
    const fill = () => void useFilesStore().fillNameKeys()
    if (typeof requestIdleCallback === 'function') requestIdleCallback(fill, { timeout: 3000 })
    else setTimeout(fill, 0)
    void startContentIndex(CONTENT_START_DELAY_MS).catch(() => {})
    teardowns.push(registerFileLinkType(ctx))
    ctx.search.register({ label: t('common.files'), icon: '📁', query: (q) => searchFiles(ctx, q).catch(() => []) })
    teardowns.push(
      ctx.events.on('files:new-folder', () => {
        void ctx.ui.navigate('/files').then(() => useFilesStore().requestNewFolder())
      }),
    )
    ctx.logger.info('✅ Files plugin ready')
  },
  teardown() {
    for (const off of teardowns.splice(0)) off()
    void stopFilesWatch()
    stopContentIndex()
  },
}

export default definition
