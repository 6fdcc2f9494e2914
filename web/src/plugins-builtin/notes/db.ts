// What the notes modules use of their plugin context: its database group and logger.
import type { PluginContext } from '@/plugins/context'
import { plainText } from '@/services/text'

export type NotesDb = Pick<PluginContext, 'db' | 'logger'>

/** A column value as text ('' for NULL). */
export const str = plainText
/** A column value as text, NULL kept. */
export const nullableStr = (v: unknown): string | null => (v === null || v === undefined ? null : plainText(v))
