// The library sidebar's categories: which items each one lists. Every
// category but "all" spans the whole library and leaves folders out.
import { isFolder, type FileItem } from './model'

export type CategoryId = 'all' | 'images' | 'videos' | 'audio' | 'documents' | 'archives' | 'starred'
export const TRASH_FILTER = 'trash'
export const TAG_FILTER = 'tag:'

const has = (m: string, parts: readonly string[]) => parts.some((p) => m.includes(p))
const DOC_PARTS = ['pdf', 'msword', 'officedocument', 'ms-excel', 'ms-powerpoint', 'opendocument', 'rtf', 'epub', 'vnd.apple.']
const ARCHIVE_PARTS = ['zip', 'rar', 'archive', 'tar', '7z', 'gzip', 'bzip2', 'x-xz', 'diskimage', 'iso9660']

export interface Category {
  id: CategoryId
  label: string
  icon: string
  member: (item: FileItem) => boolean
}

export const CATEGORIES: readonly Category[] = [
  { id: 'all', label: 'fl.allFiles', icon: 'House', member: () => true },
  { id: 'images', label: 'fl.images', icon: 'Images', member: (i) => i.mimeType.startsWith('image/') },
  { id: 'videos', label: 'fl.videos', icon: 'Clapperboard', member: (i) => i.mimeType.startsWith('video/') },
  { id: 'audio', label: 'fl.audio', icon: 'Music', member: (i) => i.mimeType.startsWith('audio/') },
  { id: 'documents', label: 'fl.documents', icon: 'PenLine', member: (i) => i.mimeType.startsWith('text/') || has(i.mimeType, DOC_PARTS) },
  { id: 'archives', label: 'fl.archives', icon: 'Archive', member: (i) => has(i.mimeType, ARCHIVE_PARTS) && !i.mimeType.includes('epub') },
  { id: 'starred', label: 'fl.starred', icon: 'Star', member: (i) => i.starred },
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
export function revealLabelKey(platform: string, userAgent: string): 'fl.revealFinder' | 'fl.revealExplorer' | 'fl.revealFolder' {
  if (/mac|iphone|ipad/i.test(platform || userAgent)) return 'fl.revealFinder'
  if (/win/i.test(userAgent) || /win/i.test(platform)) return 'fl.revealExplorer'
  return 'fl.revealFolder'
}
