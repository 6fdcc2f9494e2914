// The folder export: one Markdown file per note, in one sub-folder per
// notebook of its path, below a dated root folder that never overwrites an
// earlier export.
import { t } from '@/i18n'
import { localDateKey } from '@/services/dates/dateKeys'
import { str } from '../db'
import { htmlToMarkdown } from '../markdown'
import type { NoteService } from '../service'
import { effectiveParents, MAX_PATH_LEVELS, type TreeNotebook } from '../tree'
import { writeNoteFile } from './frontMatter'
import { freeName, safeName } from './safeName'
import { joinPath, type NotesDisk } from './disk'

export const EXPORT_ROOT_PREFIX = 'Zelk-ghi-chu-'

export interface ExportNoteRow {
  id: string
  title: string
  content: string
  notebookId: string | null
  pinned: boolean
  createdAt: string
  updatedAt: string
}

export interface PlannedFile {
  /** Safe folder names below the root. */
  dir: string[]
  name: string
  text: string
}

/** Names from the top-level notebook down to the notebook (empty for none or an unknown one). */
export function notebookPath(notebooks: readonly TreeNotebook[], id: string | null): string[] {
  if (id === null) return []
  const parents = effectiveParents(notebooks)
  const byId = new Map(notebooks.map((n) => [n.id, n]))
  const names: string[] = []
  for (let cur: string | null = id; cur !== null && names.length < MAX_PATH_LEVELS; cur = parents.get(cur) ?? null) {
    const n = byId.get(cur)
    if (!n) break
    names.unshift(n.name)
  }
  return names
}

/** Where each note goes and what its file holds; titles repeated in one folder get " (2)", " (3)" … (compared case-insensitively). */
export function planFolderExport(notes: readonly ExportNoteRow[], notebooks: readonly TreeNotebook[], tags: ReadonlyMap<string, string[]>): PlannedFile[] {
  const written = new Set<string>()
  return notes.map((n) => {
    const path = notebookPath(notebooks, n.notebookId)
    const dir = path.map((name) => safeName(name, t('importCounts.notebookFallback')))
    const base = safeName(n.title, t('importCounts.untitled'))
    const key = (name: string) => [...dir, name].join('/').toLowerCase()
    const name = freeName(base, (c) => written.has(key(c)), '.md')
    written.add(key(name))
    const text = writeNoteFile({
      id: n.id,
      title: n.title,
      notebookPath: path,
      tags: tags.get(n.id) ?? [],
      pinned: n.pinned,
      createdAt: n.createdAt,
      updatedAt: n.updatedAt,
      markdown: htmlToMarkdown(n.content),
    })
    return { dir, name, text }
  })
}

export type FolderExportAnswer = { ok: true; path: string; count: number } | { ok: false; message: string }

/** Exports every live note below a folder the user picks. */
export async function exportNotesFolder(
  service: NoteService,
  disk: NotesDisk,
  opts: { desktop: boolean; now?: Date },
): Promise<FolderExportAnswer> {
  if (!opts.desktop) return { ok: false, message: t('importCounts.desktopOnly') }
  const chosen = await disk.pickFolder(t('importCounts.pickExportDir'))
  if (chosen === null) return { ok: false, message: t('importCounts.cancelledOp') }
  const rows = await service.ctx.db.query(
    'SELECT id, title, content, notebook_id, is_pinned, created_at, updated_at FROM notes WHERE is_deleted = 0 ORDER BY updated_at DESC',
  )
  if (rows.length === 0) return { ok: false, message: t('importCounts.noNotes') }
  const notes: ExportNoteRow[] = rows.map((r) => ({
    id: str(r.id),
    title: str(r.title),
    content: str(r.content),
    notebookId: str(r.notebook_id) || null,
    pinned: Number(r.is_pinned) === 1,
    createdAt: str(r.created_at),
    updatedAt: str(r.updated_at),
  }))
  const notebooks = await service.getAllNotebooks()
  const tags = await service.getTagNamesForNotes(notes.map((n) => n.id))
  const present = new Set((await disk.list(chosen)).map((e) => e.name.toLowerCase()))
  const root = joinPath(chosen, freeName(`${EXPORT_ROOT_PREFIX}${localDateKey(opts.now ?? new Date())}`, (c) => present.has(c.toLowerCase())))
  await disk.mkdir(root)
  const made = new Set<string>([root])
  for (const f of planFolderExport(notes, notebooks, tags)) {
    const dir = f.dir.reduce(joinPath, root)
    if (!made.has(dir)) {
      await disk.mkdir(dir)
      made.add(dir)
    }
    await disk.writeText(joinPath(dir, f.name), f.text)
  }
  return { ok: true, path: root, count: notes.length }
}
