// The Markdown import: picked files or a whole folder of note files, each a
// new note unless it is already here (its zelk_id names a live note, or a
// note of the same title holds the same text).
import { t } from '@/i18n'
import { str } from '../db'
import { htmlToMarkdown, markdownToHtml } from '../markdown'
import { sanitizeHtml, type NoteService } from '../service'
import { readNoteFile } from './frontMatter'
import { joinPath, type NotesDisk } from './disk'
import { errorText } from '@/services/errors'

export const MAX_IMPORT_FILES = 5000
const NOTE_FILE = /\.(md|markdown|txt)$/i
const H1 = /^#[ \t]+(.+?)[ \t#]*$/

export interface NoteSourceFile {
  name: string
  /** The sub-folder below the chosen folder, "/"-joined; empty for picked files. */
  relDir?: string
  read(): Promise<string>
}

export interface ImportCounts {
  added: number
  skipped: number
  failed: number
}

export interface ImportOutcome extends ImportCounts {
  /** What stopped the import part-way; the counts say what was done before. */
  error?: string
}

const collapse = (s: string) => s.trim().replace(/\s+/g, ' ')
const titleKey = (s: string) => s.trim().toLowerCase()

/** The title of a file and the body left once a heading that gave it is taken out. */
export function titleAndBody(fileName: string, text: string): { title: string; body: string; notebook?: string; tags: string[]; pinned: boolean; created?: string; zelkId?: string } {
  const { meta, body } = readNoteFile(text)
  let title = meta.title?.trim() ?? ''
  let rest = body
  if (title === '') {
    const lead = body.replace(/^\s*\n/, '')
    const nl = lead.indexOf('\n')
    const first = nl < 0 ? lead : lead.slice(0, nl)
    const h = H1.exec(first)
    if (h) {
      title = h[1]!.trim()
      rest = nl < 0 ? '' : lead.slice(nl + 1)
    }
  }
  if (title === '') title = fileName.replace(NOTE_FILE, '').trim()
  if (title === '') title = t('noteImport.note')
  return { title, body: rest, notebook: meta.notebook, tags: meta.tags, pinned: meta.pinned, created: meta.created, zelkId: meta.zelkId }
}

/** The note files below a folder: through every sub-folder, hidden names skipped, at most 5000. */
export async function collectFolderFiles(disk: NotesDisk, root: string): Promise<NoteSourceFile[]> {
  const out: NoteSourceFile[] = []
  const walk = async (dir: string, rel: string[]): Promise<void> => {
    const entries = (await disk.list(dir)).filter((e) => !e.name.startsWith('.')).sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0))
    for (const e of entries) {
      if (out.length >= MAX_IMPORT_FILES) return
      if (e.isDir) await walk(e.path || joinPath(dir, e.name), [...rel, e.name])
      else if (NOTE_FILE.test(e.name)) {
        const path = e.path || joinPath(dir, e.name)
        out.push({ name: e.name, relDir: rel.join('/'), read: () => disk.readText(path) })
      }
    }
  }
  await walk(root, [])
  return out
}

/** Imports the files one by one; an error that stops the run is answered with the counts reached. */
export async function importMarkdownFiles(service: NoteService, files: readonly NoteSourceFile[]): Promise<ImportOutcome> {
  const counts: ImportCounts = { added: 0, skipped: 0, failed: 0 }
  try {
    const books = new Map<string, string>()
    for (const nb of await service.getAllNotebooks()) books.set(`${nb.parentId ?? ''}|${titleKey(nb.name)}`, nb.id)
    const resolve = async (path: string): Promise<string | null> => {
      let parent: string | null = null
      for (const seg of path.split('/').map((s) => s.trim()).filter((s) => s !== '')) {
        const key = `${parent ?? ''}|${seg.toLowerCase()}`
        let id = books.get(key)
        if (id === undefined) {
          id = (await service.createNotebook(seg, parent)).id
          books.set(key, id)
        }
        parent = id
      }
      return parent
    }
    const live = await service.ctx.db.query('SELECT id, title, content FROM notes WHERE is_deleted = 0')
    const ids = new Set(live.map((r) => str(r.id)))
    // Per title: the stored contents, turned into collapsed Markdown when first compared.
    const byTitle = new Map<string, { html?: string; md?: string }[]>()
    const remember = (title: string, entry: { html?: string; md?: string }) => {
      const k = titleKey(title)
      byTitle.set(k, [...(byTitle.get(k) ?? []), entry])
    }
    for (const r of live) remember(str(r.title), { html: str(r.content) })
    const sameText = (title: string, body: string): boolean => {
      const want = collapse(body)
      return (byTitle.get(titleKey(title)) ?? []).some((e) => {
        e.md ??= collapse(htmlToMarkdown(e.html ?? ''))
        return e.md === want
      })
    }
    const tagIds = new Map<string, string>()

    for (const file of files.slice(0, MAX_IMPORT_FILES)) {
      const text = await file.read()
      try {
        const f = titleAndBody(file.name, text)
        if ((f.zelkId !== undefined && ids.has(f.zelkId)) || sameText(f.title, f.body)) {
          counts.skipped++
          continue
        }
        const notebookId = await resolve(f.notebook ?? file.relDir ?? '')
        // The file is outside input: its HTML passes the note policy before it is stored.
        const html = await sanitizeHtml(markdownToHtml(f.body.trim()))
        const note = await service.createNote({ title: f.title, content: html, notebookId })
        if (f.pinned) await service.updateNote(note.id, { isPinned: true })
        const created = f.created === undefined ? NaN : Date.parse(f.created)
        if (Number.isFinite(created)) await service.ctx.db.execute('UPDATE notes SET created_at = ? WHERE id = ?', [new Date(created).toISOString(), note.id])
        const names = [...new Set(f.tags.map((x) => x.trim().toLowerCase()).filter((x) => x !== ''))]
        if (names.length > 0) {
          const list: string[] = []
          for (const name of names) {
            let id = tagIds.get(name)
            if (id === undefined) {
              id = (await service.upsertTag(name)).id
              tagIds.set(name, id)
            }
            list.push(id)
          }
          await service.setTagsForNote(note.id, list)
        }
        ids.add(note.id)
        remember(f.title, { md: collapse(f.body) })
        counts.added++
      } catch (err) {
        console.error('[N-12] importing a note failed:', file.name, err)
        counts.failed++
      }
    }
  } catch (err) {
    return { ...counts, error: errorText(err) }
  }
  return counts
}

/** "Imported 3 notes, skipped 1 duplicate(s), 1 failed." — and, after an error that stopped the run, that error. */
export function importSummary(o: ImportOutcome): string {
  const parts = [t('importCounts.added', { n: o.added, unit: t('importExport.unitNotes') })]
  if (o.skipped > 0) parts.push(t('importCounts.skipped', { n: o.skipped }))
  if (o.failed > 0) parts.push(t('importCounts.failed', { n: o.failed }))
  const line = `${parts.join(', ')}.`
  return o.error === undefined ? line : `${line} ${t('importExport.importFailed', { e: o.error })}`
}
