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

export interface FileCommands {
  list_path_grants: CommandSpec<NoArgs, PathGrant[]>
  revoke_path_grant: CommandSpec<{ path: string }, boolean>
  /** The whole file as byte numbers. */
  read_native_file: CommandSpec<{ path: string }, number[]>
  /** The first bytes of the file. */
  read_native_file_preview: CommandSpec<{ path: string; maxBytes?: number | null }, ArrayBuffer>
  get_file_metadata: CommandSpec<{ path: string }, FileMetadata>
  mime_for_paths: CommandSpec<{ paths: string[] }, string[]>
}
