// Commands of the file vault (content-addressed copies of the user's files),
// of the thumbnail cache and of the PDF pages of the preview.
import type { CommandSpec, NoArgs } from './types'

export interface VaultStored {
  /** Lower-case hex SHA-256 of the content. */
  hash: string
  size: number
  /** True when that content was stored before. */
  already: boolean
}

export interface StoreUsage {
  bytes: number
  count: number
}

/** One PDF page drawn for the preview. */
export interface PdfPageImage {
  pages: number
  /** The page's size in points. */
  width: number
  height: number
  /** Each word's box as fractions of the page (left, top, width, height) and its text with what follows it. */
  words: [number, number, number, number, string][]
  /** The page as a PNG, base64. */
  image: string
}

export interface VaultCommands {
  vault_store: CommandSpec<{ path: string; maxTotalBytes: number }, VaultStored>
  vault_usage: CommandSpec<NoArgs, StoreUsage>
  /** Deletes every stored copy whose hash is not kept. */
  vault_gc: CommandSpec<{ keep: string[] }, { removed: number; freed: number }>
  vault_read_preview: CommandSpec<{ hash: string; maxBytes?: number | null }, ArrayBuffer>
  vault_open: CommandSpec<{ hash: string; name: string }>
  /** Answers the destination path, or null when the dialog was cancelled. */
  vault_export: CommandSpec<{ hash: string; name: string }, string | null>
  /** PNG bytes of a granted file's thumbnail (longest edge clamped to 32–512 px). */
  file_thumbnail: CommandSpec<{ path: string; size: number }, ArrayBuffer>
  /** One page (from 0) of a granted PDF, or of its vault copy by hash, `width` pixels wide (64–2048). */
  pdf_render_page: CommandSpec<{ path?: string; hash?: string; page: number; width: number }, PdfPageImage>
  thumb_cache_usage: CommandSpec<NoArgs, StoreUsage>
  /** Empties the thumbnail cache; answers what was removed. */
  thumb_cache_clear: CommandSpec<NoArgs, StoreUsage>
}
