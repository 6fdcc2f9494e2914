// The Apple Notes import: folders become notebooks, each note's HTML becomes
// note HTML, and a repeated import adds new notes and updates changed ones
// without undoing the user's own edits. The native layer that reads Apple
// Notes is handed in; everything here is decided from what it answers.
import { t } from '@/i18n'
import type { AppleNotesManifest, AppleNotesNote } from '@/native/commands'
import { str } from '../db'
import { uuidV5 } from '../nameId'
import type { ImportedNote, NoteService } from '../service'
import { importNotesBatch, MAX_NOTE_HTML, MAX_NOTEBOOK_NAME, type BatchNotebook } from './batch'
import { errorText } from '@/services/errors'

export const APPLE_NAMESPACE = 'a7e0c3b2-5d4f-4e61-9a8b-0c1d2e3f4a5b'
export const APPLE_PAGE_SIZE = 25
export const SHRINK_ABOVE_BYTES = 400 * 1024

export const RECENTLY_DELETED = new Set([
  'recently deleted', 'đã xóa gần đây', 'đã xoá gần đây', 'zuletzt gelöscht', 'supprimés récemment', 'eliminados recientemente',
  'eliminati di recente', 'apagados recentemente', 'nylig slettet', 'onlangs verwijderd', 'недавно удаленные', 'недавно удалённые',
  '最近删除', '最近刪除', '最近削除した項目', '최근 삭제된 항목',
])

const KEPT_IMAGE = /^data:image\/(png|jpeg|webp|gif|jpg|bmp|tiff|heic|heif|avif);base64,/i

export type AppleManifest = AppleNotesManifest
export type AppleFolder = AppleNotesManifest['folders'][number]
export type AppleNote = AppleNotesNote

/** What the native side offers: the export, its pages, the clean-up and the reading progress. */
export interface AppleNotesNative {
  exportAll(): Promise<AppleManifest>
  page(start: number, count: number): Promise<AppleNote[]>
  cleanup(): Promise<void>
  onProgress(handler: (p: { done: number; total: number }) => void): Promise<() => void>
}

export const appleId = (text: string): Promise<string> => uuidV5(text, APPLE_NAMESPACE)

// ---- body ---------------------------------------------------------------------

const unwrap = (el: Element) => el.replaceWith(...Array.from(el.childNodes))

function rename(el: Element, name: string): Element {
  const out = el.ownerDocument.createElement(name)
  for (const a of Array.from(el.attributes)) out.setAttribute(a.name, a.value)
  out.append(...Array.from(el.childNodes))
  el.replaceWith(out)
  return out
}

const classWords = (el: Element) => (el.getAttribute('class') ?? '').toLowerCase().split(/\s+/)
const isDone = (el: Element) => classWords(el).some((w) => w === 'checked' || w === 'done')
const boxesOf = (li: Element) => Array.from(li.querySelectorAll('input')).filter((i) => (i.getAttribute('type') ?? '').toLowerCase() === 'checkbox')
const blankText = (el: Element) => (el.textContent ?? '').trim() === ''
const BLOCK_CHILD = new Set(['p', 'div', 'ul', 'ol', 'table', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'blockquote', 'pre', 'hr'])
const RENAMES: Record<string, string> = { b: 'strong', i: 'em', strike: 's', del: 's', tt: 'code' }

/** The note HTML of an Apple note's body, and how many of its images were kept. */
export function convertAppleBody(html: string, title: string): { html: string; images: number } {
  const doc = new DOMParser().parseFromString(`<!doctype html><body>${html}</body>`, 'text/html')
  const body = doc.body
  for (const el of Array.from(body.querySelectorAll('script, style, meta, link, title'))) el.remove()
  for (const el of Array.from(body.querySelectorAll('*'))) {
    for (const a of Array.from(el.attributes)) if (a.name === 'style' || a.name.toLowerCase().startsWith('on')) el.removeAttribute(a.name)
  }
  for (const el of Array.from(body.querySelectorAll('font, span, object'))) unwrap(el)
  for (const el of Array.from(body.querySelectorAll(Object.keys(RENAMES).join(', ')))) rename(el, RENAMES[el.localName]!)

  let images = 0
  for (const img of Array.from(body.querySelectorAll('img'))) {
    const src = (img.getAttribute('src') ?? '').replace(/\s+/g, '')
    if (!KEPT_IMAGE.test(src)) {
      img.remove()
      continue
    }
    const alt = img.getAttribute('alt')
    for (const a of Array.from(img.attributes)) img.removeAttribute(a.name)
    img.setAttribute('src', src)
    if (alt !== null) img.setAttribute('alt', alt)
    images++
  }

  for (const ul of Array.from(body.querySelectorAll('ul'))) {
    const items = Array.from(ul.children).filter((c) => c.localName === 'li')
    if (!classWords(ul).includes('checklist') && !items.some((li) => boxesOf(li).length > 0 || isDone(li))) continue
    ul.removeAttribute('class')
    ul.setAttribute('data-type', 'taskList')
    for (const li of items) {
      const boxes = boxesOf(li)
      const checked = boxes.some((b) => b.hasAttribute('checked')) || isDone(li)
      for (const b of boxes) b.remove()
      li.removeAttribute('class')
      li.setAttribute('data-type', 'taskItem')
      li.setAttribute('data-checked', checked ? 'true' : 'false')
    }
  }

  for (const div of Array.from(body.querySelectorAll('li div, td div, th div'))) unwrap(div)
  for (const div of Array.from(body.querySelectorAll('div')).reverse()) {
    if (Array.from(div.children).some((c) => BLOCK_CHILD.has(c.localName))) {
      unwrap(div)
      continue
    }
    const p = rename(div, 'p')
    if (p.childNodes.length === 1 && p.firstElementChild?.localName === 'br') p.replaceChildren()
  }

  const first = body.firstElementChild
  if (first && (first.textContent ?? '').trim() === title.trim() && !first.querySelector('img') && first.localName !== 'img') first.remove()
  const emptyP = (el: Element | null) => el !== null && el.localName === 'p' && blankText(el) && !el.querySelector('img')
  while (emptyP(body.firstElementChild)) body.firstElementChild!.remove()
  while (emptyP(body.lastElementChild)) body.lastElementChild!.remove()
  return { html: body.innerHTML.trim(), images }
}

// ---- folders --------------------------------------------------------------------

export interface LiveNotebook {
  id: string
  name: string
  parentId: string | null
}

export interface FolderPlan {
  notebooks: BatchNotebook[]
  folderNotebook: Map<string, string>
  trash: Set<string>
}

const bookKey = (parent: string | null, name: string) => `${parent ?? ''}|${name.trim().toLowerCase()}`

/** Which notebook each folder goes to, the notebooks to create, and the trash folders. */
export async function planAppleFolders(manifest: Pick<AppleManifest, 'accounts' | 'folders'>, live: readonly LiveNotebook[]): Promise<FolderPlan> {
  const index = new Map(live.map((n) => [bookKey(n.parentId, n.name), n.id]))
  const planned: BatchNotebook[] = []
  const notebookFor = async (name: string, parent: string | null, key: string): Promise<string> => {
    const found = index.get(bookKey(parent, name))
    if (found !== undefined) return found
    const clean = Array.from(name.trim()).slice(0, MAX_NOTEBOOK_NAME).join('')
    const nb: BatchNotebook = { id: await appleId(key), name: clean === '' ? t('importCounts.untitled') : clean, parentId: parent }
    planned.push(nb)
    index.set(bookKey(parent, name), nb.id)
    return nb.id
  }
  const usedAccounts = [...new Set(manifest.folders.map((f) => f.account))]
  const accountBook = new Map<string, string>()
  if (usedAccounts.length > 1) {
    for (const acc of manifest.accounts) {
      if (usedAccounts.includes(acc.id)) accountBook.set(acc.id, await notebookFor(acc.name, null, `account:${acc.id}`))
    }
  }
  const byId = new Map(manifest.folders.map((f) => [f.id, f]))
  const folderNotebook = new Map<string, string>()
  const trash = new Set<string>()
  const done = new Set<string>()
  const resolve = async (f: AppleFolder, path: Set<string>): Promise<void> => {
    if (done.has(f.id)) return
    path.add(f.id)
    const parent = f.parent !== null && f.parent !== f.id && !path.has(f.parent) ? byId.get(f.parent) : undefined
    if (parent) await resolve(parent, path)
    done.add(f.id)
    if (parent && trash.has(parent.id)) trash.add(f.id)
    else if (!parent && RECENTLY_DELETED.has(f.name.trim().toLowerCase())) trash.add(f.id)
    else {
      const under = (parent ? folderNotebook.get(parent.id) : undefined) ?? accountBook.get(f.account) ?? null
      folderNotebook.set(f.id, await notebookFor(f.name, under, `folder:${f.id}`))
    }
  }
  for (const f of manifest.folders) await resolve(f, new Set())
  return { notebooks: planned, folderNotebook, trash }
}

// ---- decisions --------------------------------------------------------------------

export interface MapRow {
  noteId: string
  appleModified: string | null
  importedAt: string | null
}

export interface LocalNote {
  updatedAt: string
  isDeleted: boolean
}

export type Decision = 'add' | 'update' | 'unchanged' | 'keptEdited' | 'deleted' | 'adopt'

export function isoOfApple(v: string | number | null | undefined): string | null {
  if (v === null || v === undefined || v === '') return null
  const ms = typeof v === 'number' ? v : Date.parse(v)
  return Number.isFinite(ms) ? new Date(ms).toISOString() : null
}

/** What to do with one Apple note, given its map row and the local note it names. */
export function decideAppleNote(modified: string | number | null, map: MapRow | null, local: LocalNote | null): Decision {
  if (local?.isDeleted) return 'deleted'
  if (local && map) {
    const theirs = isoOfApple(modified)
    if (theirs === null || (map.appleModified !== null && theirs <= map.appleModified)) return 'unchanged'
    return local.updatedAt !== map.importedAt ? 'keptEdited' : 'update'
  }
  if (local) return 'adopt'
  return map ? 'deleted' : 'add'
}

// ---- errors and summary -----------------------------------------------------------

const ERRORS: Record<string, Parameters<typeof t>[0]> = {
  apple_notes_denied: 'appleNotes.errDenied',
  apple_notes_unavailable: 'appleNotes.errUnavailable',
  apple_notes_timeout: 'appleNotes.errTimeout',
  apple_notes_unsupported: 'appleNotes.errUnsupported',
  apple_notes_cancelled: 'appleNotes.errCancelled',
  apple_notes_busy: 'appleNotes.errBusy',
  apple_notes_no_export: 'appleNotes.errNoExport',
}

/** An error whose message is already the one to show. */
export class AppleNotesError extends Error {}

export function appleErrorMessage(err: unknown): string {
  if (err instanceof AppleNotesError) return err.message
  const text = errorText(err)
  const key = ERRORS[text] ?? ERRORS[text.split(':')[0]!]
  return key ? t(key) : t('appleNotes.errOther', { e: text.replace(/^apple_notes_failed:\s*/, '') })
}

export interface AppleStats {
  total: number
  added: number
  updated: number
  unchanged: number
  keptEdited: number
  deleted: number
  locked: number
  trashed: number
  failed: number
  attachmentsMissing: number
  notebooksCreated: number
}

export const emptyStats = (total = 0, failed = 0): AppleStats => ({
  total, added: 0, updated: 0, unchanged: 0, keptEdited: 0, deleted: 0, locked: 0, trashed: 0, failed, attachmentsMissing: 0, notebooksCreated: 0,
})

const SUMMARY: [keyof AppleStats, Parameters<typeof t>[0]][] = [
  ['updated', 'appleNotes.sumUpdated'], ['unchanged', 'appleNotes.sumUnchanged'], ['keptEdited', 'appleNotes.sumKeptEdited'], ['deleted', 'appleNotes.sumDeleted'],
  ['locked', 'appleNotes.sumLocked'], ['trashed', 'appleNotes.sumTrashed'], ['failed', 'appleNotes.sumFailed'],
]

export function appleSummary(s: AppleStats): string {
  const parts = [t('appleNotes.sumAdded', { n: s.added }), ...SUMMARY.filter(([k]) => s[k] > 0).map(([k, key]) => t(key, { n: s[k] }))]
  const line = `${parts.join(', ')}.`
  return s.attachmentsMissing > 0 ? `${line} ${t('appleNotes.sumAttachments', { n: s.attachmentsMissing })}` : line
}

// ---- the run ------------------------------------------------------------------------

export type AppleProgress = { phase: 'read'; done: number; total: number | null } | { phase: 'import'; done: number; total: number }

export interface AppleRunOptions {
  report?: (p: AppleProgress) => void
  /** Re-encodes a large data image smaller; null keeps it. */
  shrinkImage?: (dataUrl: string) => Promise<string | null>
}

export type AppleOutcome = { ok: true; stats: AppleStats; summary: string } | { ok: false; stats: AppleStats; message: string }

const DATA_IMAGE = /data:image\/[a-z+.-]+;base64,[A-Za-z0-9+/=]+/g

async function shrinkImages(html: string, shrink: AppleRunOptions['shrinkImage']): Promise<string> {
  if (!shrink) return html
  let out = html
  for (const url of new Set(html.match(DATA_IMAGE) ?? [])) {
    if (!KEPT_IMAGE.test(url) || (url.length - url.indexOf(',') - 1) * 0.75 <= SHRINK_ABOVE_BYTES) continue
    try {
      const smaller = await shrink(url)
      if (smaller !== null && smaller.length < url.length) out = out.split(url).join(smaller)
    } catch {
      /* an image that cannot be decoded is kept */
    }
  }
  return out
}

/** Imports the whole Apple Notes library through the batch import; notes written before a failure stay, with their map rows. */
export async function runAppleNotesImport(native: AppleNotesNative, service: NoteService, opts: AppleRunOptions = {}): Promise<AppleOutcome> {
  const report = opts.report ?? (() => {})
  let stats = emptyStats()
  let unlisten: (() => void) | null = null
  try {
    unlisten = await native.onProgress((p) => report({ phase: 'read', done: p.done, total: p.total }))
    report({ phase: 'read', done: 0, total: null })
    const manifest = await native.exportAll()
    stats = emptyStats(manifest.notes, manifest.errors)
    const db = service.ctx.db
    await db.migrate('CREATE TABLE IF NOT EXISTS apple_notes_map (apple_id TEXT PRIMARY KEY, note_id TEXT NOT NULL, apple_modified TEXT, imported_at TEXT)')
    const live = (await service.getAllNotebooks()).map((n) => ({ id: n.id, name: n.name, parentId: n.parentId }))
    const plan = await planAppleFolders(manifest, live)
    let pending = plan.notebooks
    let done = 0
    for (let start = 0; start < manifest.notes; start += APPLE_PAGE_SIZE) {
      const page = await native.page(start, APPLE_PAGE_SIZE)
      if (page.length === 0) break
      const wanted: AppleNote[] = []
      for (const n of page) {
        if (!n.id || n.error) stats.failed++
        else if (plan.trash.has(n.folder)) stats.trashed++
        else if (n.locked) stats.locked++
        else wanted.push(n)
      }
      const maps = new Map<string, MapRow>()
      for (const n of wanted) {
        const r = (await db.query('SELECT note_id, apple_modified, imported_at FROM apple_notes_map WHERE apple_id = ?', [n.id]))[0]
        if (r) maps.set(n.id, { noteId: str(r.note_id), appleModified: str(r.apple_modified) || null, importedAt: str(r.imported_at) || null })
      }
      const localId = new Map<string, string>()
      for (const n of wanted) localId.set(n.id, maps.get(n.id)?.noteId ?? (await appleId(`note:${n.id}`)))
      const locals = new Map<string, LocalNote>()
      for (const id of localId.values()) {
        const r = (await db.query('SELECT id, updated_at, is_deleted FROM notes WHERE id = ?', [id]))[0]
        if (r) locals.set(id, { updatedAt: str(r.updated_at), isDeleted: Number(r.is_deleted) === 1 })
      }
      const adds: ImportedNote[] = []
      const updates: ImportedNote[] = []
      const appleOf = new Map<string, AppleNote>()
      for (const n of wanted) {
        const id = localId.get(n.id)!
        const local = locals.get(id) ?? null
        const decision = decideAppleNote(n.modified, maps.get(n.id) ?? null, local)
        if (decision === 'unchanged') stats.unchanged++
        else if (decision === 'keptEdited') stats.keptEdited++
        else if (decision === 'deleted') stats.deleted++
        else if (decision === 'adopt') {
          await db.execute('INSERT OR REPLACE INTO apple_notes_map (apple_id, note_id, apple_modified, imported_at) VALUES (?, ?, ?, ?)', [
            n.id, id, isoOfApple(n.modified), local!.updatedAt,
          ])
          stats.unchanged++
        } else {
          try {
            const title = n.name.trim() || t('importCounts.untitled')
            const body = convertAppleBody(n.body ?? '', title)
            if (n.attachments > body.images) stats.attachmentsMissing++
            const html = await shrinkImages(body.html, opts.shrinkImage)
            if (html.length > MAX_NOTE_HTML) {
              stats.failed++
              continue
            }
            const entry: ImportedNote = { id, title, html, notebookId: plan.folderNotebook.get(n.folder) ?? null }
            const created = isoOfApple(n.created)
            const modified = isoOfApple(n.modified)
            if (created !== null) entry.createdAt = created
            if (modified !== null) entry.updatedAt = modified
            ;(decision === 'add' ? adds : updates).push(entry)
            appleOf.set(id, n)
          } catch (err) {
            console.error('[D4-8] converting an Apple note failed:', err)
            stats.failed++
          }
        }
      }
      const results = []
      if (adds.length > 0 || pending.length > 0) {
        results.push(...(await importNotesBatch(service, { notes: adds, notebooks: pending, duplicate: 'skip' }, { reload: false })).results)
        stats.notebooksCreated += pending.length
        pending = []
      }
      if (updates.length > 0) results.push(...(await importNotesBatch(service, { notes: updates, duplicate: 'overwrite' }, { reload: false })).results)
      for (const r of results) {
        if (r.status === 'added' || r.status === 'updated') {
          stats[r.status === 'added' ? 'added' : 'updated']++
          const n = appleOf.get(r.id)
          const row = (await db.query('SELECT updated_at FROM notes WHERE id = ?', [r.id]))[0]
          if (n && row) {
            await db.execute('INSERT OR REPLACE INTO apple_notes_map (apple_id, note_id, apple_modified, imported_at) VALUES (?, ?, ?, ?)', [
              n.id, r.id, isoOfApple(n.modified), str(row.updated_at),
            ])
          }
        } else if (r.status === 'skipped') stats.unchanged++
        else stats.failed++
      }
      done += page.length
      report({ phase: 'import', done, total: manifest.notes })
    }
    return { ok: true, stats, summary: appleSummary(stats) }
  } catch (err) {
    return { ok: false, stats, message: appleErrorMessage(err) }
  } finally {
    unlisten?.()
    try {
      await native.cleanup()
    } catch {
      /* the clean-up's errors change nothing for the user */
    }
  }
}
