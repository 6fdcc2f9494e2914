// The library sidebar's categories: which items each one lists. Every
// category but "all" spans the whole library and leaves folders out.
import { isFolder, type FileItem } from './model'

export type CategoryId = 'all' | 'images' | 'videos' | 'audio' | 'documents' | 'archives' | 'starred'
export const TRASH_FILTER = 'trash'
export const TAG_FILTER = 'tag:'

const has = (m: string, parts: readonly string[]) => parts.some((p) => m.includes(p))
const DOC_PARTS = ['pdf', 'msword', 'officedocument', 'ms-excel', 'ms-powerpoint', 'opendocument', 'rtf', 'epub', 'vnd.apple.']
const ARCHIVE_PARTS = ['zip', 'rar', 'archive', 'tar', '7z', 'gzip', 'bzip2', 'x-xz', 'diskimage', 'iso9660']

/** An archive by its MIME type (an EPUB is a zip, but a book). */
export const isArchive = (item: { mimeType: string }): boolean => has(item.mimeType, ARCHIVE_PARTS) && !item.mimeType.includes('epub')

export interface Category {
  id: CategoryId
  label: string
  icon: string
  member: (item: FileItem) => boolean
}

export const CATEGORIES: readonly Category[] = [
  { id: 'all', label: 'files.allFiles', icon: 'House', member: () => true },
  { id: 'images', label: 'files.images', icon: 'Images', member: (i) => i.mimeType.startsWith('image/') },
  { id: 'videos', label: 'files.videos', icon: 'Clapperboard', member: (i) => i.mimeType.startsWith('video/') },
  { id: 'audio', label: 'files.audio', icon: 'Music', member: (i) => i.mimeType.startsWith('audio/') },
  { id: 'documents', label: 'files.documents', icon: 'PenLine', member: (i) => i.mimeType.startsWith('text/') || has(i.mimeType, DOC_PARTS) },
  { id: 'archives', label: 'files.archives', icon: 'Archive', member: (i) => isArchive(i) },
  { id: 'starred', label: 'files.starred', icon: 'Star', member: (i) => i.starred },
]

/** Counts per category over the loaded items that are not folders. */
export function categoryCounts(items: readonly FileItem[]): Record<CategoryId, number> {
  const out = Object.fromEntries(CATEGORIES.map((c) => [c.id, 0])) as Record<CategoryId, number>
  for (const i of items) {
    if (isFolder(i)) continue
    for (const c of CATEGORIES) if (c.member(i)) out[c.id] += 1
  }
  return out
}

/** The label text of the reveal action on this system. */
export function revealLabelKey(platform: string, userAgent: string): 'files.revealFinder' | 'files.revealExplorer' | 'files.revealFolder' {
  if (/mac|iphone|ipad/i.test(platform || userAgent)) return 'files.revealFinder'
  if (/win/i.test(userAgent) || /win/i.test(platform)) return 'files.revealExplorer'
  return 'files.revealFolder'
}
