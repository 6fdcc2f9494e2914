// The Markdown import: picked files or a whole folder of note files, each a
// new note unless it is already here (its zelk_id names a live note, or a
// note of the same title holds the same text). Pictures a file shows by a
// path inside the chosen folder are taken in with the note; the notes are
// written a chunk at a time, one transaction each.
import { t } from '@/i18n'
import { str } from '../db'
import { markdownToHtml } from '../markdown'
import { sanitizeHtml, type NoteService } from '../service'
import { readNoteFile } from './frontMatter'
import { joinPath, NOT_A_FOLDER, type NotesDisk } from './disk'
import { IMPORT_CHUNK, insertNoteStatements, loadTagIds, writeChunk, type Statement } from './noteRows'
import { newId, nowIso } from '../../rows'
import { errorText } from '@/services/errors'
import { imageFileToDataUrl, MAX_IMAGE_INPUT_BYTES } from '@/services/imageIntake'
import { sniffDroppedImageType } from '@/services/osImageDrop'

export const MAX_IMPORT_FILES = 5000
const NOTE_FILE = /\.(md|markdown|txt)$/i
const H1 = /^#[ \t]+(.+?)[ \t#]*$/
const PROGRESS_EVERY = 50

export interface NoteSourceFile {
  name: string
  /** The sub-folder below the chosen folder, "/"-joined; empty for picked files. */
  relDir?: string
  read(): Promise<string>
  /**
   * A picture the file shows by a relative link, read from the chosen folder;
   * null when it is missing, lies outside that folder or is no picture.
   * Files picked one by one have no folder to read from.
   */
  image?: (link: string) => Promise<Blob | null>
}

export interface ImportCounts {
  added: number
  skipped: number
  failed: number
  /** Relative pictures of the added notes that were not found (left as their link text). */
  imagesMissing?: number
}

export interface ImportOutcome extends ImportCounts {
  /** What stopped the import part-way; the counts say what was done before. */
  error?: string
}

const titleKey = (s: string) => s.trim().toLowerCase()

const BLOCKS = new Set(['P', 'DIV', 'LI', 'UL', 'OL', 'H1', 'H2', 'H3', 'H4', 'H5', 'H6', 'PRE', 'BLOCKQUOTE', 'TABLE', 'TR', 'TD', 'TH', 'BR', 'HR', 'FIGURE', 'FIGCAPTION'])

/**
 * The text of a note's HTML as the duplicate test compares it: the text
 * nodes in order, a blank between blocks and cells, a mark for each picture,
 * whitespace runs made one blank. Markdown that differs only in spacing,
 * list markers, escapes or link forms gives the same form.
 */
export function noteTextForm(html: string): string {
  const doc = new DOMParser().parseFromString(`<body>${html}</body>`, 'text/html')
  const parts: string[] = []
  const walk = (node: Node) => {
    for (let c = node.firstChild; c; c = c.nextSibling) {
      if (c.nodeType === 3) parts.push(c.nodeValue ?? '')
      else if (c.nodeType === 1) {
        const tag = (c as Element).tagName
        if (tag === 'IMG') parts.push(' \uFFFC ')
        else if (BLOCKS.has(tag)) {
          parts.push(' ')
          walk(c)
          parts.push(' ')
        } else walk(c)
      }
    }
  }
  walk(doc.body)
  return parts.join('').normalize('NFC').replace(/\s+/g, ' ').trim()
}

/**
 * A link of a note file as a path below the chosen folder ("a/b.png"), from
 * the file's own sub-folder; null for a link that is not a relative path (a
 * scheme, an absolute path) or that climbs out of the chosen folder.
 */
export function resolveInside(relDir: string, link: string): string | null {
  let raw = link.trim().replace(/[?#].*$/, '')
  try {
    raw = decodeURIComponent(raw)
  } catch {
    /* a stray "%": the link as written */
  }
  if (raw === '' || raw.includes('\0') || /^[a-z][a-z0-9+.-]*:/i.test(raw) || /^[\\/]/.test(raw)) return null
  const out = relDir.split('/').filter((s) => s !== '')
  for (const seg of raw.split(/[\\/]/)) {
    if (seg === '' || seg === '.') continue
    if (seg === '..') {
      if (out.length === 0) return null
      out.pop()
    } else out.push(seg)
  }
  return out.length === 0 ? null : out.join('/')
}

const RELATIVE_IMG = /<img\b/i

/**
 * The pictures of converted HTML that a file shows by a relative link, read
 * and taken in as a pasted picture is; one not found stays as its link text.
 */
export async function takeInImages(html: string, read: NoteSourceFile['image']): Promise<{ html: string; missing: number }> {
  if (!RELATIVE_IMG.test(html)) return { html, missing: 0 }
  const doc = new DOMParser().parseFromString(`<body>${html}</body>`, 'text/html')
  let missing = 0
  let changed = false
  for (const img of [...doc.body.querySelectorAll('img')]) {
    const src = img.getAttribute('src') ?? ''
    if (/^(data|https?):/i.test(src)) continue
    changed = true
    let url: string | null = null
    try {
      const blob = read ? await read(src) : null
      if (blob) url = await imageFileToDataUrl(blob)
    } catch {
      url = null
    }
    if (url !== null) img.setAttribute('src', url)
    else {
      missing++
      img.replaceWith(doc.createTextNode(`![${img.getAttribute('alt') ?? ''}](${src})`))
    }
  }
  return { html: changed ? doc.body.innerHTML : html, missing }
}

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

/** A picture below the chosen folder, by its path there; null when it cannot be read or is no picture. */
async function readPicture(disk: NotesDisk, root: string, rel: string): Promise<Blob | null> {
  try {
    const bytes = await disk.readBytes(joinPath(root, rel), MAX_IMAGE_INPUT_BYTES + 1)
    const type = sniffDroppedImageType(bytes)
    return type === null ? null : new Blob([bytes as Uint8Array<ArrayBuffer>], { type })
  } catch {
    return null
  }
}

/**
 * The note files below a folder: through every sub-folder, hidden names
 * skipped, at most 5000. A file chosen in place of a folder is refused with
 * a message that says so.
 */
export async function collectFolderFiles(disk: NotesDisk, root: string): Promise<NoteSourceFile[]> {
  const out: NoteSourceFile[] = []
  const walk = async (dir: string, rel: string[]): Promise<void> => {
    const entries = (await disk.list(dir)).filter((e) => !e.name.startsWith('.')).sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0))
    for (const e of entries) {
      if (out.length >= MAX_IMPORT_FILES) return
      if (e.isDir) await walk(e.path || joinPath(dir, e.name), [...rel, e.name])
      else if (NOTE_FILE.test(e.name)) {
        const path = e.path || joinPath(dir, e.name)
        const relDir = rel.join('/')
        out.push({
          name: e.name,
          relDir,
          read: () => disk.readText(path),
          image: async (link) => {
            const inside = resolveInside(relDir, link)
            return inside === null ? null : readPicture(disk, root, inside)
          },
        })
      }
    }
  }
  try {
    await walk(root, [])
  } catch (err) {
    if (out.length === 0 && errorText(err) === NOT_A_FOLDER) throw new Error(t('noteImport.notAFolder'))
    throw err
  }
  return out
}

/** Whether each file of a run is a duplicate: a live id, or a stored note of the same title and the same text form. */
interface DuplicateCheck {
  hasId(zelkId: string | undefined): boolean
  sameText(title: string, form: string): boolean
  remember(id: string, title: string, form: string): void
}

async function duplicateCheck(service: NoteService): Promise<DuplicateCheck> {
  const live = await service.ctx.db.query('SELECT id, title, content FROM notes WHERE is_deleted = 0')
  const ids = new Set(live.map((r) => str(r.id)))
  // Per title: the stored contents, turned into their text form when first compared.
  const byTitle = new Map<string, { html?: string; form?: string }[]>()
  const add = (title: string, entry: { html?: string; form?: string }) => {
    const k = titleKey(title)
    const list = byTitle.get(k)
    if (list) list.push(entry)
    else byTitle.set(k, [entry])
  }
  for (const r of live) add(str(r.title), { html: str(r.content) })
  return {
    hasId: (zelkId) => zelkId !== undefined && ids.has(zelkId),
    sameText(title, form) {
      return (byTitle.get(titleKey(title)) ?? []).some((e) => {
        e.form ??= noteTextForm(e.html ?? '')
        return e.form === form
      })
    },
    remember(id, title, form) {
      ids.add(id)
      add(title, { form })
    },
  }
}

export interface ImportOptions {
  /** Called after each written chunk with the files handled so far and the files in all. */
  onProgress?: (done: number, total: number) => void
}

/**
 * Imports the files a chunk at a time, each chunk written in one transaction;
 * an error that stops the run (a file that cannot be read) is answered with
 * the counts reached, the files read before it written.
 */
export async function importMarkdownFiles(service: NoteService, files: readonly NoteSourceFile[], opts: ImportOptions = {}): Promise<ImportOutcome> {
  const counts: ImportCounts = { added: 0, skipped: 0, failed: 0 }
  let missing = 0
  const list = files.slice(0, MAX_IMPORT_FILES)
  const outcome = (error?: string): ImportOutcome => ({ ...counts, ...(missing > 0 ? { imagesMissing: missing } : {}), ...(error === undefined ? {} : { error }) })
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
    const dups = await duplicateCheck(service)
    const tags = await loadTagIds(service)

    let chunk: { shared: Statement[]; groups: Statement[][]; missing: number[]; names: string[] } = { shared: [], groups: [], missing: [], names: [] }
    let done = 0
    const flush = async () => {
      const errors = await writeChunk(service, tags, chunk.shared, chunk.groups)
      errors.forEach((error, i) => {
        if (error === null) {
          counts.added++
          missing += chunk.missing[i]!
        } else {
          console.error('[N-12] importing a note failed:', chunk.names[i], error)
          counts.failed++
        }
      })
      chunk = { shared: [], groups: [], missing: [], names: [] }
      opts.onProgress?.(done, list.length)
    }

    for (const file of list) {
      let text: string
      try {
        text = await file.read()
      } catch (err) {
        await flush()
        return outcome(errorText(err))
      }
      try {
        const f = titleAndBody(file.name, text)
        if (dups.hasId(f.zelkId)) {
          counts.skipped++
        } else {
          const taken = await takeInImages(markdownToHtml(f.body.trim()), file.image)
          // The file is outside input: its HTML passes the note policy before it is stored.
          const html = await sanitizeHtml(taken.html)
          const form = noteTextForm(html)
          if (dups.sameText(f.title, form)) counts.skipped++
          else {
            const notebookId = await resolve(f.notebook ?? file.relDir ?? '')
            const created = f.created === undefined ? NaN : Date.parse(f.created)
            const now = nowIso()
            const id = newId()
            const tagIds = tags.idsFor(f.tags, chunk.shared)
            chunk.groups.push(
              insertNoteStatements(
                { id, notebookId, title: f.title, html, pinned: f.pinned, createdAt: Number.isFinite(created) ? new Date(created).toISOString() : now, updatedAt: now },
                tagIds,
              ),
            )
            chunk.missing.push(taken.missing)
            chunk.names.push(file.name)
            dups.remember(id, f.title, form)
          }
        }
      } catch (err) {
        console.error('[N-12] importing a note failed:', file.name, err)
        counts.failed++
      }
      done++
      if (chunk.groups.length >= IMPORT_CHUNK) await flush()
      else if (done % PROGRESS_EVERY === 0) opts.onProgress?.(done, list.length)
    }
    await flush()
  } catch (err) {
    return outcome(errorText(err))
  }
  return outcome()
}

/** "Imported 3 notes, skipped 1 duplicate(s), 1 failed." — and, after an error that stopped the run, that error. */
export function importSummary(o: ImportOutcome): string {
  const parts = [t('importCounts.added', { n: o.added, unit: t('importExport.unitNotes') })]
  if (o.skipped > 0) parts.push(t('importCounts.skipped', { n: o.skipped }))
  if (o.failed > 0) parts.push(t('importCounts.failed', { n: o.failed }))
  if ((o.imagesMissing ?? 0) > 0) parts.push(t('noteImport.imagesMissing', { n: o.imagesMissing ?? 0 }))
  const line = `${parts.join(', ')}.`
  return o.error === undefined ? line : `${line} ${t('importExport.importFailed', { e: o.error })}`
}
