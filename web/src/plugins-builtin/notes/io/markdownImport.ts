// The Markdown import: picked files or a whole folder of note files, each a
// new note unless it is already here (its zelk_id names a live note, or a
// note of the same title holds the same text). Pictures a file shows by a
// path inside the chosen folder are taken in with the note; a folder's files
// are read many to a call, and the notes are written a chunk at a time, one
// transaction each.
import { t } from '@/i18n'
import { str } from '../db'
import { markdownToHtml } from '../markdown'
import type { NoteService } from '../service'
import { bodySanitizer } from '../text'
import { readNoteFile } from './frontMatter'
import { joinPath, NOT_A_FOLDER, type NotesDisk } from './disk'
import type { TextFileRead } from '@/native/commands'
import { IMPORT_CHUNK, importNotebooks, insertNoteStatements, loadTagIds, writeChunk, type Statement } from './noteRows'
import { newId, nowIso } from '../../rows'
import { errorText } from '@/services/errors'
import { imageFileToDataUrl, MAX_IMAGE_INPUT_BYTES } from '@/services/imageIntake'
import { sniffDroppedImageType } from '@/services/osImageDrop'
import { chunks, marks } from '@/services/batches'
import { newImportProfile, timed, timedAsync, type ImportProfile } from './importProfile'

export const MAX_IMPORT_FILES = 5000
const NOTE_FILE = /\.(md|markdown|txt)$/i
const H1 = /^#[ \t]+(.+?)[ \t#]*$/
const PROGRESS_EVERY = 50
/** Files read and converted ahead of the loop that decides: a read chunk's worth, so one query reads the stored notes their titles name. */
const READ_AHEAD = 200
/** Stored notes whose contents one query reads. */
const CONTENTS_BATCH = 400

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

/** A picture's Markdown link left as text (a picture not found) counts as the picture it names. */
const PICTURE_LINK = /!\[[^\]]*\]\([^)\s]*\)/g

/** The text form of parsed note HTML (below). */
export function textFormOf(root: Node): string {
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
  walk(root)
  return parts.join('').replace(PICTURE_LINK, ' \uFFFC ').normalize('NFC').replace(/\s+/g, ' ').trim()
}

/**
 * The text of a note's HTML as the duplicate test compares it: the text
 * nodes in order, a blank between blocks and cells, a mark for each picture
 * (taken in or left as its link text), whitespace runs made one blank.
 * Markdown that differs only in spacing, list markers, escapes or link forms
 * gives the same form.
 */
export function noteTextForm(html: string): string {
  return textFormOf(new DOMParser().parseFromString(`<body>${html}</body>`, 'text/html').body)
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

/**
 * The pictures of sanitised note HTML that a file shows by a relative link,
 * read and taken in as a pasted picture is (by `intake`); one not found stays
 * as its link text. Works on the elements in place; answers how many were
 * not found.
 */
export async function takeInImages(body: HTMLElement, read: NoteSourceFile['image'], intake: (picture: Blob) => Promise<string> = imageFileToDataUrl): Promise<number> {
  let missing = 0
  for (const img of [...body.querySelectorAll('img')]) {
    const src = img.getAttribute('src') ?? ''
    if (/^(data|https?):/i.test(src)) continue
    let url: string | null = null
    try {
      const blob = read ? await read(src) : null
      if (blob) url = await intake(blob)
    } catch {
      url = null
    }
    if (url !== null) img.setAttribute('src', url)
    else {
      missing++
      img.replaceWith(body.ownerDocument.createTextNode(`![${img.getAttribute('alt') ?? ''}](${src})`))
    }
  }
  return missing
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

/** The bytes of pictures the files of one folder share, kept for the run while they take at most this much. */
const SHARED_PICTURE_BYTES = 32 * 1048576

/**
 * The note files below a folder: through every sub-folder, hidden names
 * skipped, at most 5000. A file chosen in place of a folder is refused with
 * a message that says so. A picture several files (or links) show is read
 * once: the files answer the same Blob for the same path, while the pictures
 * kept take at most SHARED_PICTURE_BYTES.
 */
export async function collectFolderFiles(disk: NotesDisk, root: string, profile: ImportProfile = newImportProfile()): Promise<NoteSourceFile[]> {
  const pictures = new Map<string, Promise<Blob | null>>()
  let keptBytes = 0
  const picture = (rel: string): Promise<Blob | null> => {
    const known = pictures.get(rel)
    if (known) return known
    const reading = readPicture(disk, root, rel)
    pictures.set(rel, reading)
    void reading.then((blob) => {
      keptBytes += blob?.size ?? 0
      if (keptBytes > SHARED_PICTURE_BYTES) pictures.delete(rel)
    })
    return reading
  }
  // Sub-folders are listed side by side (each listing is a round trip); the files keep the sorted order.
  type Found = { name: string; path: string; relDir: string }
  const walk = async (dir: string, rel: string[]): Promise<Found[]> => {
    const entries = (await disk.list(dir)).filter((e) => !e.name.startsWith('.')).sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0))
    const parts = await Promise.all(
      entries.map((e) => {
        const path = e.path || joinPath(dir, e.name)
        if (e.isDir) return walk(path, [...rel, e.name])
        return Promise.resolve(NOTE_FILE.test(e.name) ? [{ name: e.name, path, relDir: rel.join('/') }] : [])
      }),
    )
    return parts.flat()
  }
  let found: Found[]
  try {
    found = (await walk(root, [])).slice(0, MAX_IMPORT_FILES)
  } catch (err) {
    if (errorText(err) === NOT_A_FOLDER) throw new Error(t('noteImport.notAFolder'))
    throw err
  }
  const read = chunkedReader(disk, found.map((f) => f.path), profile)
  return found.map(({ name, relDir }, index) => ({
    name,
    relDir,
    read: () => read(index),
    image: async (link) => {
      const inside = resolveInside(relDir, link)
      return inside === null ? null : picture(inside)
    },
  }))
}

/**
 * The files a chunk reads in one call, and how few of a chunk's files may be
 * left untaken before the next is asked for: as soon as a chunk's first file
 * is taken, so the next call is answered while this chunk is converted (a
 * call takes about as long as converting a chunk; asked for later, the run
 * stood waiting for it). At most two chunks' texts are held.
 */
const READ_CHUNK = 200
const READ_REFILL = READ_CHUNK

/**
 * The texts of a folder's files by their place in the list, read a chunk at
 * a time (one call for many files instead of one each), the next chunk asked
 * for while the one before is still being taken. A text is held only until it
 * is taken; a file asked for again (a second run over the same list) starts a
 * chunk of its own. One unreadable file fails its own read alone.
 */
function chunkedReader(disk: NotesDisk, paths: readonly string[], profile: ImportProfile): (index: number) => Promise<string> {
  const asked = new Map<number, Promise<void>>()
  const got = new Map<number, TextFileRead>()
  let end = 0
  // The chunks are read one after another, in the order they were asked for.
  let queue: Promise<void> = Promise.resolve()
  const ask = (from: number): Promise<void> => {
    let to = from
    while (to < paths.length && to - from < READ_CHUNK && !asked.has(to)) to++
    const chunk = paths.slice(from, to)
    const reading = queue
      .then(() => {
        profile.readCalls++
        profile.readFiles += chunk.length
        return timedAsync(profile, 'readMs', () => disk.readTexts(chunk))
      })
      .then(
        (answers) => answers.forEach((r, k) => got.set(from + k, r)),
        (err: unknown) => chunk.forEach((_, k) => got.set(from + k, { error: errorText(err) })),
      )
    queue = reading
    for (let i = from; i < to; i++) asked.set(i, reading)
    end = to
    return reading
  }
  // The first chunk is asked for at once: it is read while the import reads what is stored.
  if (paths.length > 0) void ask(0)
  return async (index) => {
    await (asked.get(index) ?? ask(index))
    const r = got.get(index)
    asked.delete(index)
    got.delete(index)
    if (end < paths.length && end - index <= READ_REFILL && !asked.has(end)) void ask(end)
    // An entry the chunk did not answer is read alone.
    if (r === undefined) return disk.readText(paths[index]!)
    if ('error' in r) throw new Error(r.error)
    return r.text
  }
}

type Prepared =
  | { kind: 'ready'; file: ReturnType<typeof titleAndBody>; html: string }
  | { kind: 'unreadable'; error: string }
  | { kind: 'failed'; error: unknown }

/**
 * A file read, its title and body taken and its Markdown converted. The HTML
 * passes the note policy only once the file is known to be new (a folder
 * imported again costs no sanitising).
 */
async function prepareFile(source: NoteSourceFile, profile: ImportProfile): Promise<Prepared> {
  let text: string
  try {
    text = await source.read()
  } catch (err) {
    return { kind: 'unreadable', error: errorText(err) }
  }
  try {
    return timed(profile, 'convertMs', () => {
      const file = titleAndBody(source.name, text)
      return { kind: 'ready', file, html: markdownToHtml(file.body.trim()) }
    })
  } catch (error) {
    return { kind: 'failed', error }
  }
}

/**
 * Whether each file of a run is a duplicate: a live id, or a stored note of
 * the same title and the same text form. The stored notes are known by id
 * and title from the start; their contents are read only for titles the
 * files name (`load`, many titles a query), so a folder of new titles reads
 * none and a large store is not read whole.
 */
interface DuplicateCheck {
  hasId(zelkId: string | undefined): boolean
  /** Whether a note of this title is stored or was added in this run. */
  hasTitle(title: string): boolean
  /** Whether stored notes of this title have contents not read yet. */
  unread(title: string): boolean
  /** Reads the contents of the stored notes of these titles not read yet. */
  load(titles: readonly string[]): Promise<void>
  /** Whether a note of this title holds this text form; `load` comes first for a title `unread` names. */
  sameText(title: string, form: string): boolean
  /** A note added by this run, by its id, title and HTML (its form is taken when a later file of the title needs it). */
  remember(id: string, title: string, html: string): void
}

/** A note of a title: its id when stored before the run, its HTML once read (null: gone meanwhile), its text form once compared. */
type TitleEntry = { id?: string; html?: string | null; form?: string }

async function duplicateCheck(service: NoteService, profile: ImportProfile): Promise<DuplicateCheck> {
  const db = service.ctx.db
  const live = await db.query('SELECT id, title FROM notes WHERE is_deleted = 0')
  const ids = new Set(live.map((r) => str(r.id)))
  const byTitle = new Map<string, TitleEntry[]>()
  const add = (title: string, entry: TitleEntry) => {
    const k = titleKey(title)
    const list = byTitle.get(k)
    if (list) list.push(entry)
    else byTitle.set(k, [entry])
  }
  for (const r of live) add(str(r.title), { id: str(r.id) })
  const unreadOf = (title: string) => (byTitle.get(titleKey(title)) ?? []).filter((e) => e.html === undefined)
  return {
    hasId: (zelkId) => zelkId !== undefined && ids.has(zelkId),
    hasTitle: (title) => byTitle.has(titleKey(title)),
    unread: (title) => unreadOf(title).length > 0,
    async load(titles) {
      const wanted = new Map<string, TitleEntry>()
      for (const title of titles) for (const e of unreadOf(title)) wanted.set(e.id!, e)
      for (const part of chunks([...wanted.keys()], CONTENTS_BATCH)) {
        profile.storedCalls++
        profile.storedRead += part.length
        const rows = await db.query(`SELECT id, content FROM notes WHERE id IN (${marks(part.length)})`, part)
        for (const r of rows) {
          const e = wanted.get(str(r.id))
          if (e) e.html = str(r.content)
        }
        // A note deleted for good since the run began has nothing left to compare.
        for (const id of part) wanted.get(id)!.html ??= null
      }
    },
    sameText(title, form) {
      return (byTitle.get(titleKey(title)) ?? []).some((e) => {
        if (e.html === undefined || e.html === null) return false
        e.form ??= noteTextForm(e.html)
        return e.form === form
      })
    },
    remember(id, title, html) {
      ids.add(id)
      add(title, { html })
    },
  }
}

export interface ImportOptions {
  /** Called after each written chunk with the files handled so far and the files in all. */
  onProgress?: (done: number, total: number) => void
  /** Where the run's time goes, added to as it runs. */
  profile?: ImportProfile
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
  const profile = opts.profile ?? newImportProfile()
  const started = performance.now()
  const outcome = (error?: string): ImportOutcome => {
    profile.importMs += performance.now() - started
    return { ...counts, ...(missing > 0 ? { imagesMissing: missing } : {}), ...(error === undefined ? {} : { error }) }
  }
  const progress = (at: number) => {
    if (!opts.onProgress) return
    profile.progressUpdates++
    timed(profile, 'progressMs', () => opts.onProgress!(at, list.length))
  }
  try {
    const setupStart = performance.now()
    // The notebooks the files name are found or made without a call of their own: a new one's row joins the chunks of its notes.
    // The stored notebooks, notes and tags are read side by side, and the sanitiser loaded once for the run: each file
    // then passes the policy without a wait of its own.
    const [stored, dups, tags, policy] = await Promise.all([service.getAllNotebooks(), duplicateCheck(service, profile), loadTagIds(service), bodySanitizer()])
    const notebooks = importNotebooks(stored)
    const sanitize = (html: string): HTMLElement => {
      profile.sanitized++
      return timed(profile, 'sanitizeMs', () => policy(html))
    }
    profile.setupMs += performance.now() - setupStart
    // A picture the folder answers again (the same Blob) is taken in once.
    const taken = new WeakMap<Blob, Promise<string>>()
    const intake = (picture: Blob): Promise<string> => {
      let url = taken.get(picture)
      if (!url) {
        profile.pictures++
        url = imageFileToDataUrl(picture)
        taken.set(picture, url)
      }
      return url
    }

    // A note's statements wait for its pictures, which are taken in side by side across the chunk.
    type Pending = { name: string; built: Promise<{ statements: Statement[]; missing: number } | { error: unknown }> }
    // A chunk's shared statements (new tags, the notebooks made for its notes) go first in its transaction.
    // `made`: the ids of the tags and notebooks made by this run whose rows the chunk holds.
    const newChunk = () => ({ shared: [] as Statement[], made: new Set<string>(), notes: [] as Pending[] })
    let chunk = newChunk()
    let done = 0
    // A full chunk is written while the next one is prepared: its pictures and its transaction overlap
    // the conversions. At most one chunk waits to be written.
    let writing: Promise<void> = Promise.resolve()
    const writeOut = async (c: typeof chunk, at: number) => {
      const built = await Promise.all(c.notes.map((n) => n.built))
      const names: string[] = []
      const groups: Statement[][] = []
      const missed: number[] = []
      built.forEach((b, i) => {
        if ('error' in b) {
          console.error('[N-12] importing a note failed:', c.notes[i]!.name, b.error)
          counts.failed++
        } else {
          names.push(c.notes[i]!.name)
          groups.push(b.statements)
          missed.push(b.missing)
        }
      })
      const errors = await writeChunk(service, c.shared, groups, profile)
      errors.forEach((error, i) => {
        if (error === null) {
          counts.added++
          missing += missed[i]!
        } else {
          console.error('[N-12] importing a note failed:', names[i], error)
          counts.failed++
        }
      })
      progress(at)
    }
    /** Hands the chunk to the writer, after the one before it is written. */
    const flush = async () => {
      await timedAsync(profile, 'writeWaitMs', () => writing)
      const c = chunk
      chunk = newChunk()
      writing = writeOut(c, done)
    }

    // Each file is read and converted a few files ahead of the loop that decides and writes, so that the
    // bridge's round trips overlap the conversions; the loop takes them in order.
    const prepared: (Promise<Prepared> | undefined)[] = []
    // What the files ahead gave once they are prepared: the titles a contents query reads for.
    const ready: (Prepared | undefined)[] = []
    const startPrepare = (i: number) => {
      if (i >= list.length || prepared[i]) return
      const p = prepareFile(list[i]!, profile)
      p.then((r) => (ready[i] = r), () => {})
      prepared[i] = p
    }
    for (let i = 0; i < READ_AHEAD; i++) startPrepare(i)

    for (const [index, file] of list.entries()) {
      startPrepare(index + READ_AHEAD)
      const p = await timedAsync(profile, 'readWaitMs', () => prepared[index]!)
      prepared[index] = undefined
      ready[index] = undefined
      if (p.kind === 'unreadable') {
        await flush()
        await timedAsync(profile, 'writeWaitMs', () => writing)
        return outcome(p.error)
      }
      try {
        if (p.kind === 'failed') throw p.error
        const f = p.file
        if (dups.unread(f.title)) {
          // The stored notes of this title and of the titles of the files prepared ahead, in one query.
          const titles = [f.title]
          for (let k = index + 1; k <= index + READ_AHEAD && k < list.length; k++) {
            const r = ready[k]
            if (r?.kind === 'ready') titles.push(r.file.title)
          }
          await timedAsync(profile, 'dedupeMs', () => dups.load(titles))
        }
        // Only a file whose title is known is compared by its text: first by the form of its own HTML
        // (an inert parse, as the stored notes' forms are, which runs nothing and loads nothing), then
        // by the form of its sanitised HTML, the one its note would hold.
        let body: HTMLElement | null = null
        const sanitized = () => (body ??= sanitize(p.html))
        const sameText = () => dups.sameText(f.title, noteTextForm(p.html)) || dups.sameText(f.title, textFormOf(sanitized()))
        const duplicate = timed(profile, 'dedupeMs', () => dups.hasId(f.zelkId) || (dups.hasTitle(f.title) && sameText()))
        if (duplicate) counts.skipped++
        else {
          const notebookId = notebooks.idFor(f.notebook ?? file.relDir ?? '')
          const created = f.created === undefined ? NaN : Date.parse(f.created)
          const now = nowIso()
          const id = newId()
          // The file is outside input: its HTML passes the note policy before anything else is done with it.
          const kept = sanitized()
          const tagIds = tags.idsFor(f.tags, chunk.made, chunk.shared)
          notebooks.statementsFor(notebookId, chunk.made, chunk.shared)
          const note = { id, notebookId, title: f.title, pinned: f.pinned, createdAt: Number.isFinite(created) ? new Date(created).toISOString() : now, updatedAt: now }
          const built = takeInImages(kept, file.image, intake).then(
            (missed) => ({ statements: timed(profile, 'rowsMs', () => insertNoteStatements({ ...note, html: kept.innerHTML }, tagIds)), missing: missed }),
            (error: unknown) => ({ error }),
          )
          chunk.notes.push({ name: file.name, built })
          dups.remember(id, f.title, p.html)
        }
      } catch (err) {
        console.error('[N-12] importing a note failed:', file.name, err)
        counts.failed++
      }
      done++
      if (chunk.notes.length >= IMPORT_CHUNK) await flush()
      else if (done % PROGRESS_EVERY === 0) progress(done)
    }
    await flush()
    await timedAsync(profile, 'writeWaitMs', () => writing)
    profile.notebooksMade += notebooks.made
  } catch (err) {
    return outcome(errorText(err))
  }
  return outcome()
}

/** "Imported 3 notes, skipped 1 duplicate, 1 failed." — and, after an error that stopped the run, that error. */
export function importSummary(o: ImportOutcome): string {
  const parts = [t('importCounts.added', { n: o.added, unit: t('importExport.unitNotes', { n: o.added }) })]
  if (o.skipped > 0) parts.push(t('importCounts.skipped', { n: o.skipped }))
  if (o.failed > 0) parts.push(t('importCounts.failed', { n: o.failed }))
  if ((o.imagesMissing ?? 0) > 0) parts.push(t('noteImport.imagesMissing', { n: o.imagesMissing ?? 0 }))
  const line = `${parts.join(', ')}.`
  return o.error === undefined ? line : `${line} ${t('importExport.importFailed', { e: o.error })}`
}
