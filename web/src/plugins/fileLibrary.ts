// The `library` group of a plugin context: the native side of the built-in
// file library — grants by picker and by drop, file metadata and MIME types,
// opening and revealing granted files, granted folders read and written (the
// notes' folder import and export), the vault, thumbnails, PDF pages and
// archive listings for the preview, folder watching and the content index. These commands act on every file the program was granted, not on
// one plugin's own grants, so only the built-in features (a context without a
// permission list) may call them; an installed plugin is refused before any
// call and keeps its own, per-plugin `files` group.
import { can, listen, type UnlistenFn } from '@/native'
import { pluginInvoke, type PermissionList } from './nativeCall'
import { TEXT_CHUNK_FILES } from '@/native/commands/files'
import type { ArchiveEntry, CommandResult, DropScan, FileMetadata, InvokeArgs, PdfPageImage, StoreUsage, TextFileRead, VaultStored } from '@/native/commands'

const CONTENT_COMMANDS = [
  'files_content_index', 'files_content_check', 'files_content_prune', 'files_content_remove', 'files_content_search', 'files_content_stats', 'files_content_clear',
  'files_content_decode',
] as const
export type ContentCommandName = (typeof CONTENT_COMMANDS)[number]

export const THUMB_EDGE_MIN = 32
export const THUMB_EDGE_MAX = 512

/** The refusal an installed plugin gets from the library group. */
export function libraryRefusedText(pluginId: string, api: string): string {
  return `[${pluginId}] ⛔ Permission denied: library.${api}() is reserved for the built-in features.`
}

export function createLibraryGroup(pluginId: string, permissions: PermissionList) {
  const builtIn = permissions === null || permissions === undefined
  const need = (api: string) => {
    if (builtIn) return
    const text = libraryRefusedText(pluginId, api)
    console.error(text)
    throw new Error(text)
  }
  const path = (p: unknown): string => {
    if (typeof p !== 'string' || p === '' || p.includes('\0')) throw new Error('invalid_path')
    return p
  }
  const hash = (h: unknown): string => {
    if (typeof h !== 'string' || !/^[0-9a-f]{64}$/.test(h)) throw new Error('invalid_hash')
    return h
  }

  return {
    /** Inside the desktop program: the only place with a disk to watch. */
    isDesktop: (): boolean => can('folderWatch'),
    /** The system picker; answers the granted canonical paths (empty when cancelled). */
    async pick(options: { multiple?: boolean; directory?: boolean; title?: string } = {}): Promise<string[]> {
      need('pick')
      const picked = await pluginInvoke('pick_and_grant', {
        multiple: options.multiple === true,
        directory: options.directory === true,
        title: typeof options.title === 'string' ? options.title.slice(0, 120) : null,
        filters: null,
      })
      return Array.isArray(picked) ? picked.filter((p): p is string => typeof p === 'string') : []
    },
    async grantDropped(paths: string[]): Promise<DropScan> {
      need('grantDropped')
      const scan = await pluginInvoke('grant_dropped_paths', { paths: paths.filter((p) => typeof p === 'string').slice(0, 2000) })
      return scan ?? { entries: [], rejected: 0, truncated: false, incomplete: [] }
    },
    /** Subscribes to files dropped on the window; answers the unsubscribe function. */
    onDrop(handler: (paths: string[]) => void): Promise<UnlistenFn> {
      need('onDrop')
      return listen('drag-drop://drop', (e) => {
        const raw = (e.payload as { paths?: unknown } | null)?.paths
        if (Array.isArray(raw)) handler(raw.filter((p): p is string => typeof p === 'string'))
      })
    },
    /**
     * Subscribes to files from outside being dragged over the window (true)
     * and that drag leaving it or being dropped (false); answers the
     * unsubscribe function for both.
     */
    async onDragOver(handler: (over: boolean) => void): Promise<UnlistenFn> {
      need('onDragOver')
      const offEnter = await listen('drag-drop://enter', () => handler(true))
      try {
        const offLeave = await listen('drag-drop://leave', () => handler(false))
        return () => {
          offEnter()
          offLeave()
        }
      } catch (err) {
        offEnter()
        throw err
      }
    },
    async metadata(p: string): Promise<FileMetadata | null> {
      need('metadata')
      return (await pluginInvoke('get_file_metadata', { path: path(p) })) ?? null
    },
    async mimeFor(paths: string[]): Promise<string[]> {
      need('mimeFor')
      return (await pluginInvoke('mime_for_paths', { paths })) ?? []
    },
    async open(p: string): Promise<void> {
      need('open')
      await pluginInvoke('open_granted_file', { path: path(p) })
    },
    async reveal(p: string): Promise<void> {
      need('reveal')
      await pluginInvoke('reveal_granted_file', { path: path(p) })
    },
    async vaultStore(p: string, maxTotalBytes: number): Promise<VaultStored> {
      need('vaultStore')
      const r = await pluginInvoke('vault_store', { path: path(p), maxTotalBytes })
      if (!r || typeof r.hash !== 'string') throw new Error('vault_store gave no answer')
      return r
    },
    async vaultUsage(): Promise<StoreUsage> {
      need('vaultUsage')
      return (await pluginInvoke('vault_usage')) ?? { bytes: 0, count: 0 }
    },
    async vaultGc(keep: string[]): Promise<{ removed: number; freed: number }> {
      need('vaultGc')
      return (await pluginInvoke('vault_gc', { keep: keep.map(hash) })) ?? { removed: 0, freed: 0 }
    },
    async vaultOpen(h: string, name: string): Promise<void> {
      need('vaultOpen')
      await pluginInvoke('vault_open', { hash: hash(h), name: String(name) })
    },
    async vaultExport(h: string, name: string): Promise<string | null> {
      need('vaultExport')
      return (await pluginInvoke('vault_export', { hash: hash(h), name: String(name) })) ?? null
    },
    async vaultReadPreview(h: string, maxBytes: number | null): Promise<ArrayBuffer> {
      need('vaultReadPreview')
      return (await pluginInvoke('vault_read_preview', { hash: hash(h), maxBytes })) ?? new ArrayBuffer(0)
    },
    /** PNG bytes of a granted file's thumbnail. */
    async thumbnail(p: string, size: number): Promise<ArrayBuffer | null> {
      need('thumbnail')
      const edge = Math.min(THUMB_EDGE_MAX, Math.max(THUMB_EDGE_MIN, Math.round(Number(size) || THUMB_EDGE_MIN)))
      return (await pluginInvoke('file_thumbnail', { path: path(p), size: edge })) ?? null
    },
    /** One page (from 0) of a granted PDF, or of its vault copy, drawn `width` pixels wide. */
    async pdfPage(source: { path: string } | { hash: string }, page: number, width: number): Promise<PdfPageImage> {
      need('pdfPage')
      const from = 'hash' in source ? { hash: hash(source.hash) } : { path: path(source.path) }
      const r = await pluginInvoke('pdf_render_page', { ...from, page: Math.max(0, Math.floor(page)), width: Math.round(width) })
      if (!r || typeof r.image !== 'string') throw new Error('pdf_render_page gave no answer')
      return r
    },
    /** The members of a granted archive, as the archive tool lists them. */
    async archiveMembers(p: string): Promise<ArchiveEntry[]> {
      need('archiveMembers')
      return (await pluginInvoke('archive_list', { path: path(p) })) ?? []
    },
    async thumbCacheUsage(): Promise<StoreUsage> {
      need('thumbCacheUsage')
      return (await pluginInvoke('thumb_cache_usage')) ?? { bytes: 0, count: 0 }
    },
    async thumbCacheClear(): Promise<StoreUsage> {
      need('thumbCacheClear')
      return (await pluginInvoke('thumb_cache_clear')) ?? { bytes: 0, count: 0 }
    },
    async watchSet(paths: string[]): Promise<string[]> {
      need('watchSet')
      return (await pluginInvoke('files_watch_set', { paths })) ?? []
    },
    /** One page of a linked folder's listing, after the cursor of the page before (`next` null on the last page). */
    async watchScan(p: string, after: string | null = null): Promise<DropScan & { next: string | null }> {
      need('watchScan')
      return (await pluginInvoke('files_watch_scan', { path: path(p), after })) ?? { entries: [], rejected: 0, truncated: false, incomplete: [], next: null }
    },
    /** Subscribes to "something changed below this watched root"; answers the unsubscribe function. */
    onWatchChanged(handler: (root: string) => void): Promise<UnlistenFn> {
      need('onWatchChanged')
      return listen('files:watch-changed', (e) => {
        if (typeof e.payload === 'string') handler(e.payload)
      })
    },
    /** The first bytes of a granted file (at most 100 MiB; null asks for the whole file up to that). */
    async readPreview(p: string, maxBytes: number | null): Promise<ArrayBuffer> {
      need('readPreview')
      return (await pluginInvoke('read_native_file_preview', { path: path(p), maxBytes })) ?? new ArrayBuffer(0)
    },
    /**
     * The texts of granted files, one entry each (its text or its own error), a chunk of files a call: a
     * call answers at most TEXT_CHUNK_FILES files and stops at its byte budget, and the rest is asked for again.
     * Never longer than `paths`; shorter only when a call answered nothing.
     */
    async readTexts(paths: string[], maxBytes: number | null): Promise<TextFileRead[]> {
      need('readTexts')
      const all = paths.map(path)
      const out: TextFileRead[] = []
      while (out.length < all.length) {
        const got = (await pluginInvoke('read_native_text_files', { paths: all.slice(out.length, out.length + TEXT_CHUNK_FILES), maxBytes })) ?? []
        // The native side always answers the first file it is given; an empty answer ends the list short,
        // and the caller reads what is left one file at a time.
        if (got.length === 0) break
        out.push(...got)
      }
      return out
    },
    /** A granted folder's entries. */
    async listDir(p: string): Promise<{ name: string; path: string; isDir: boolean }[]> {
      need('listDir')
      return ((await pluginInvoke('list_granted_dir', { path: path(p) })) ?? []).map((e) => ({ name: e.name, path: e.path, isDir: e.isDir }))
    },
    /** A granted file's text (UTF-8). */
    async readText(p: string): Promise<string> {
      need('readText')
      return new TextDecoder().decode(Uint8Array.from((await pluginInvoke('read_native_file', { path: path(p) })) ?? []))
    },
    /** Creates a folder below a granted one, with its missing parents. */
    async mkdir(p: string): Promise<void> {
      need('mkdir')
      await pluginInvoke('mkdir_granted', { path: path(p) })
    },
    /** Writes a text file below a granted folder. */
    async writeText(p: string, content: string): Promise<void> {
      need('writeText')
      await pluginInvoke('write_granted_text_file', { path: path(p), content: String(content) })
    },
    /** A command of the content index (the commands' own answers; the queue reads them defensively). */
    async content<K extends ContentCommandName>(cmd: K, ...args: InvokeArgs<K>): Promise<CommandResult<K> | undefined> {
      need('content')
      if (!CONTENT_COMMANDS.includes(cmd)) throw new Error(`not a content index command: ${String(cmd)}`)
      return pluginInvoke(cmd, ...args)
    },
  }
}

export type LibraryGroup = ReturnType<typeof createLibraryGroup>
