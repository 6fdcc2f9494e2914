// Commands of the file content index: the text extracted from the user's
// documents, stored natively under the library item's id and searched there.
import type { CommandSpec, NoArgs } from './types'

export interface ContentIndexed {
  status: string
  kind: string
  chars: number
  /** True when the stored entry was still up to date and nothing was extracted. */
  fresh: boolean
}

export interface ContentCheck {
  /** Ids whose entry is missing or outdated. */
  stale: string[]
  /** Ids whose file's metadata cannot be read. */
  missing: string[]
}

export interface ContentHit {
  itemId: string
  /** An excerpt where U+0001 opens and U+0002 closes each hit; "…" marks a cut. */
  snippet: string
}

export interface ContentStats {
  entries: number
  withText: number
  chars: number
  /** Size of the index files. */
  bytes: number
}

export interface ContentIndexCommands {
  /** `force` extracts again even when the stored entry is still up to date. */
  files_content_index: CommandSpec<{ itemId: string; path: string; force?: boolean }, ContentIndexed>
  files_content_check: CommandSpec<{ items: { id: string; path: string }[] }, ContentCheck>
  /** Answers the number of entries removed. */
  files_content_prune: CommandSpec<{ keep: string[] }, number>
  files_content_remove: CommandSpec<{ itemIds: string[] }, number>
  /** `limit` is clamped to 1..500; without it 20 hits at most. */
  files_content_search: CommandSpec<{ query: string; limit?: number }, ContentHit[]>
  files_content_stats: CommandSpec<NoArgs, ContentStats>
  /** Deletes the whole index. */
  files_content_clear: CommandSpec
  /** A text file's first bytes (base64, at most 4 MiB) decoded as the index reads them; `text` null for binary bytes. */
  files_content_decode: CommandSpec<{ data: string }, { text: string | null }>
}
