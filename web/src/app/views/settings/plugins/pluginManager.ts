// What the plugin manager's cards show, as plain functions of a row: which
// update button wins, which other buttons appear, and how a changelog text is
// drawn line by line.
import type { PluginKind } from '@/plugins/kind'

export type UpdateButton = { from: 'development' | 'marketplace'; version: string } | null

export interface CardButtons {
  update: UpdateButton
  rollback: boolean
  hotReload: boolean
  uninstall: boolean
}

export interface CardRow {
  enabled: boolean
  hasUpdate: boolean
  newVersion: string
  hasBackup: boolean
}

/**
 * A development update goes before a marketplace update; rollback and hot
 * reload appear only without an update.
 */
export function cardButtons(row: CardRow, marketVersion: string | null, kind: PluginKind): CardButtons {
  const update: UpdateButton =
    row.hasUpdate && row.newVersion ? { from: 'development', version: row.newVersion } : marketVersion ? { from: 'marketplace', version: marketVersion } : null
  const none = update === null
  return {
    update,
    rollback: none && row.hasBackup,
    hotReload: none && row.enabled,
    uninstall: kind !== 'builtin',
  }
}

export type ChangelogLine = { kind: 'heading'; text: string } | { kind: 'item'; icon: string | null; text: string } | { kind: 'text'; text: string }

/** Emoji that make a line an item on their own. */
const ITEM_EMOJI = ['✨', '🐛', '⚡', '🎨', '🔔', '📊']
/** Emoji an item keeps as its mark. */
const MARK_EMOJI = [...ITEM_EMOJI, '🔒', '✅', '🛠']
const VS16 = '\uFE0F'

function leadingEmoji(s: string, list: readonly string[]): string | null {
  const e = list.find((x) => s.startsWith(x))
  if (!e) return null
  return s.startsWith(e + VS16) ? e + VS16 : e
}

/** The changelog's lines: "##" headings, items (bullet or emoji first) and plain text; blank lines are skipped. */
export function changelogLines(text: string): ChangelogLine[] {
  const out: ChangelogLine[] = []
  for (const raw of text.split(/\r?\n/)) {
    const line = raw.trim()
    if (line === '') continue
    if (line.startsWith('##')) {
      out.push({ kind: 'heading', text: line.replace(/^#+\s*/, '') })
      continue
    }
    const bullet = line.startsWith('-') || line.startsWith('•')
    if (!bullet && !leadingEmoji(line, ITEM_EMOJI)) {
      out.push({ kind: 'text', text: line })
      continue
    }
    const body = bullet ? line.slice(1).trimStart() : line
    const icon = leadingEmoji(body, MARK_EMOJI)
    out.push({ kind: 'item', icon, text: icon ? body.slice(icon.length).trimStart() : body })
  }
  return out
}

/** Installed rows matching the search: id, name or description contains the trimmed, lower-cased query. */
export function matchesInstalled(row: { id: string; name: string; description: string }, query: string): boolean {
  const q = query.trim().toLowerCase()
  if (q === '') return true
  return [row.id, row.name, row.description].some((f) => f.toLowerCase().includes(q))
}

/** Catalogue entries shown for the search: name, description or a tag contains the trimmed, lower-cased query. */
export function matchesMarket(entry: { name?: string; description?: string; tags?: string[] }, query: string): boolean {
  const q = query.trim().toLowerCase()
  if (q === '') return true
  return [entry.name ?? '', entry.description ?? '', ...(entry.tags ?? [])].some((f) => f.toLowerCase().includes(q))
}

/** A card's install count: 1000 or more as thousands with one decimal and "k". */
export function installsText(n: number | undefined): string {
  const v = typeof n === 'number' && Number.isFinite(n) ? n : 0
  return v >= 1000 ? `${(v / 1000).toFixed(1)}k` : String(v)
}
