// Commands of file access: path grants, reading the user's granted files and
// the extension-to-MIME table.
import type { CommandSpec, NoArgs } from './types'

export interface PathGrant {
  path: string
  kind: 'file' | 'dir'
  source: string
  /** SQLite UTC date-time text without a zone. */
  createdAt: string
}

export interface FileMetadata {
  name: string
  size: number
  mimeType: string
  path: string
  /** Milliseconds since the Unix epoch, or null. */
  mtime: number | null
}

/**
 * The files and folders one plugin was given: a call that names them is also
 * refused when the path, made canonical, lies outside them (a link inside a
 * given folder leads nowhere else). Null or absent: the grants alone decide.
 */
export type CallScope = { path: string; dir: boolean }[] | null

export interface GrantedEntry {
  name: string
  /** Canonical path. */
  path: string
  isDir: boolean
  size: number
}

export interface ArchiveEntry {
  name: string
  size: number
}

export interface DroppedEntry {
  /** Canonical path. */
  path: string
  name: string
  isDir: boolean
  /** The folder it was found in, or null for a dropped item itself. */
  parent: string | null
  size: number
  mimeType: string
  /** Milliseconds since the Unix epoch, or null. */
  mtime: number | null
}

/** What a walk of dropped or watched paths found. */
export interface DropScan {
  entries: DroppedEntry[]
  rejected: number
  truncated: boolean
  /** Paths that could not be read. */
  incomplete: string[]
}

/** One file of a text chunk: its text (UTF-8, a leading byte order mark dropped), or why it could not be read. */
export type TextFileRead = { text: string } | { error: string }

/** The most paths of one text chunk, and the bytes after which a chunk stops (the first file is always read). */
export const TEXT_CHUNK_FILES = 200
export const TEXT_CHUNK_BYTES = 8388608

export interface DialogFilterSpec {
  name: string
  extensions: string[]
}

/** One extraction: the text (NFC, cut at the limit) and a status word. */
export interface ExtractedText {
  text: string
  truncated: boolean
  /** "text", "html", "rtf", "docx", "xlsx", "pptx", "odf", "epub", "pdf", or "". */
  kind: string
  /** "ok", "empty", "error", "executable", "unsupported", "not_file", "too_large" or "timeout". */
  status: string
}

export interface FileCommands {
  list_path_grants: CommandSpec<NoArgs, PathGrant[]>
  revoke_path_grant: CommandSpec<{ path: string }, boolean>
  /** The whole file as byte numbers. */
  read_native_file: CommandSpec<{ path: string }, number[]>
  /** The first bytes of the file. */
  read_native_file_preview: CommandSpec<{ path: string; maxBytes?: number | null; within?: CallScope }, ArrayBuffer>
  /**
   * The texts of several files, in order, one entry each; the answer stops short of the list once the
   * texts reach TEXT_CHUNK_BYTES, and the caller asks again from the first path left. A file over
   * maxBytes (at most the preview's 100 MiB) fails with "file_too_large:" and its size.
   */
  read_native_text_files: CommandSpec<{ paths: string[]; maxBytes?: number | null; within?: CallScope }, TextFileRead[]>
  get_file_metadata: CommandSpec<{ path: string }, FileMetadata>
  mime_for_paths: CommandSpec<{ paths: string[] }, string[]>

  /** The picker's choices, each recorded as a grant; empty when cancelled. */
  pick_and_grant: CommandSpec<{ multiple?: boolean; directory?: boolean; title?: string | null; filters?: DialogFilterSpec[] | null }, string[]>
  /** Asks the user whether the plugin may use the path; true when granted. */
  request_plugin_path_grant: CommandSpec<{ pluginId: string; path: string; reason?: string | null }, boolean>
  list_granted_dir: CommandSpec<{ path: string; within?: CallScope }, GrantedEntry[]>
  /** Answers the written path. */
  write_granted_text_file: CommandSpec<{ path: string; content: string; within?: CallScope }, string>
  /** Answers the created path. */
  mkdir_granted: CommandSpec<{ path: string; within?: CallScope }, string>
  archive_list: CommandSpec<{ path: string; within?: CallScope }, ArchiveEntry[]>
  archive_read_entry: CommandSpec<{ path: string; entry: string; within?: CallScope }, ArrayBuffer>
  /** Records the paths of one drop on the window as grants. */
  grant_dropped_paths: CommandSpec<{ paths: string[] }, DropScan>
  read_dropped_image: CommandSpec<{ path: string }, ArrayBuffer>
  request_path_grant: CommandSpec<{ path: string; reason?: string | null }, boolean>
  open_granted_file: CommandSpec<{ path: string }>
  reveal_granted_file: CommandSpec<{ path: string }>
  /** Replaces the watched folders; answers the accepted canonical paths. */
  files_watch_set: CommandSpec<{ paths: string[] }, string[]>
  /** One page of a linked folder's listing: `after` is the `next` of the page before; `next` null once the folder is listed whole. */
  files_watch_scan: CommandSpec<{ path: string; after?: string | null }, DropScan & { next: string | null }>
  /** The text of a granted file (maxChars: absent 200,000, at most 1,000,000). */
  file_extract_text: CommandSpec<{ path: string; maxChars?: number | null }, ExtractedText>
}
