// Web clips: the link a browser-side clipper opens ("zelk://clip?d=…", the
// clip as base64url of UTF-8 JSON), read without ever throwing, and the
// note's Markdown made of it.
import { t } from '@/i18n'
import type { Clip } from '../clip/parse'
import { foldCompare } from '../collate'
import { markdownToHtml } from '../markdown'
import { sanitizeHtml, type Note, type NoteService } from '../service'
import { pathOf, type TreeNotebook } from '../tree'

export { parseClipLink, MAX_CLIP_LINK, MAX_CLIP_URL, MAX_CLIP_TITLE, MAX_CLIP_MD, MAX_CLIP_TAGS, MAX_CLIP_TAG, type Clip, type ClipKind } from '../clip/parse'
export const CLIP_PREVIEW_CHARS = 280
export const WEB_CLIPPER = '__web_clipper__'
export const WEB_CLIPPER_NAME = 'Web Clipper'

/** The url's host without a leading "www."; the url itself when it does not parse. */
export function clipHost(url: string): string {
  try {
    return new URL(url).hostname.replace(/^www\./i, '')
  } catch {
    return url
  }
}

const two = (n: number) => String(n).padStart(2, '0')
const when = (d: Date) => `${two(d.getDate())}/${two(d.getMonth() + 1)}/${d.getFullYear()} ${two(d.getHours())}:${two(d.getMinutes())}`

/** The note's Markdown: the source line, the truncation notice and the page's Markdown, a blank line apart. */
export function clipMarkdown(clip: Clip, now: Date = new Date()): string {
  const parts: string[] = []
  if (clip.url) parts.push(t('clippedNote.source', { host: clipHost(clip.url).replace(/[[\]]/g, ''), url: clip.url, when: when(now) }))
  if (clip.truncated) parts.push(t('clippedNote.truncated'))
  const md = clip.md.trim()
  if (md !== '') parts.push(md)
  return parts.join('\n\n')
}

/** A short plain-text look at the Markdown. */
export function clipPreview(md: string): string {
  const s = md
    .replace(/!\[[^\]]*\]\([^)]*\)/g, '')
    .replace(/\(https?:\/\/[^)]*\)/g, '')
    .replace(/[#>*_`[\]]/g, '')
    .replace(/\s+/g, ' ')
    .trim()
  return s.length > CLIP_PREVIEW_CHARS ? `${s.slice(0, CLIP_PREVIEW_CHARS)}…` : s
}

/** The comma-separated tags typed in the dialog, each once. */
export function clipTags(text: string): string[] {
  return [...new Set(text.split(',').map((x) => x.trim()).filter((x) => x !== ''))]
}

export interface ClipChoice {
  value: string
  label: string
}

/** The web-clip notebook, no notebook, then every live notebook by its path. */
export function clipNotebookChoices(notebooks: readonly TreeNotebook[]): ClipChoice[] {
  const books = notebooks.map((n) => ({ value: n.id, label: pathOf(notebooks, n.id) })).sort((a, b) => foldCompare(a.label, b.label))
  return [{ value: WEB_CLIPPER, label: t('webClip.createIfMissing', { name: WEB_CLIPPER_NAME }) }, { value: '', label: t('webClip.unfiled') }, ...books]
}

/** The notebook a choice names: the web-clip notebook (found by name, any case, else created), none, or the notebook itself. */
export async function clipNotebookId(service: NoteService, choice: string): Promise<string | null> {
  if (choice === '') return null
  if (choice !== WEB_CLIPPER) return choice
  const want = WEB_CLIPPER_NAME.toLowerCase()
  const found = (await service.getAllNotebooks()).find((n) => n.parentId === null && n.name.trim().toLowerCase() === want)
  return found ? found.id : (await service.createNotebook(WEB_CLIPPER_NAME, null)).id
}

export interface ClipForm {
  title: string
  notebook: string
  tags: string
}

/** Saves the clip as a note in the chosen notebook with exactly the typed tags. */
export async function saveClipNote(service: NoteService, clip: Clip, form: ClipForm, now: Date = new Date()): Promise<Note> {
  const notebookId = await clipNotebookId(service, form.notebook)
  // The page is outside input: its HTML passes the note policy before it is stored.
  const html = await sanitizeHtml(markdownToHtml(clipMarkdown(clip, now)))
  const note = await service.createNote({ title: form.title.trim() || clip.title, content: html, notebookId })
  const tags = clipTags(form.tags)
  if (tags.length > 0) {
    const ids: string[] = []
    for (const name of tags) ids.push((await service.upsertTag(name)).id)
    await service.setTagsForNote(note.id, [...new Set(ids)])
  }
  return note
}
