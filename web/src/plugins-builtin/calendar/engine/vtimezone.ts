// VTIMEZONE blocks for the zones an exported file names in TZID, built from
// the platform's zone data (the offsets the web view's Intl reports), over
// the range the file's times need: the offset in force at its start and
// every change within it, each change as the local time it happens at.
// Changes of one kind and the same two offsets share one block with RDATEs.
import { DAY_MS, zoneOffset } from './time'

export interface ZoneChange {
  /** The first instant with the new offset. */
  at: number
  before: number
  after: number
}

const SECOND = 1000

/**
 * The changes of a zone's offset in [from, to]. The range is walked a day at
 * a time (no zone changes twice within a day) and each change found is
 * narrowed down to the second.
 */
export function zoneChanges(zone: string, from: number, to: number): ZoneChange[] {
  const out: ZoneChange[] = []
  let prevAt = from
  let prev = zoneOffset(from, zone)
  if (prev === null) return out
  for (let t = from + DAY_MS; prevAt < to; t += DAY_MS) {
    const at = Math.min(t, to)
    const off = zoneOffset(at, zone)
    if (off === null) break
    if (off !== prev) {
      let lo = prevAt
      let hi = at
      while (hi - lo > SECOND) {
        const mid = Math.floor((lo + hi) / 2 / SECOND) * SECOND
        if (mid <= lo) break
        if (zoneOffset(mid, zone) === prev) lo = mid
        else hi = mid
      }
      out.push({ at: hi, before: prev, after: off })
      prev = off
    }
    prevAt = at
  }
  return out
}

const pad = (n: number, w = 2) => String(n).padStart(w, '0')

/** A local time (the instant shifted by an offset) as YYYYMMDDTHHMMSS. */
function local(ms: number, offset: number): string {
  const d = new Date(ms + offset)
  return `${pad(d.getUTCFullYear(), 4)}${pad(d.getUTCMonth() + 1)}${pad(d.getUTCDate())}T${pad(d.getUTCHours())}${pad(d.getUTCMinutes())}${pad(d.getUTCSeconds())}`
}

/** An offset as ±HHMM (±HHMMSS when it has seconds). */
function offsetText(ms: number): string {
  const sign = ms < 0 ? '-' : '+'
  const s = Math.round(Math.abs(ms) / SECOND)
  const text = `${sign}${pad(Math.floor(s / 3600))}${pad(Math.floor(s / 60) % 60)}`
  return s % 60 ? `${text}${pad(s % 60)}` : text
}

/** The content lines of one zone's VTIMEZONE over [from, to]; none for a zone the platform does not know. */
export function vtimezoneLines(zone: string, from: number, to: number): string[] {
  const first = zoneOffset(from, zone)
  if (first === null) return []
  const changes = zoneChanges(zone, from, to)
  // A change to a larger offset starts daylight time; the period before the
  // first change is daylight when that change goes back to a smaller offset.
  const kindOf = (c: ZoneChange) => (c.after > c.before ? 'DAYLIGHT' : 'STANDARD')
  const lines = ['BEGIN:VTIMEZONE', `TZID:${zone}`]
  const startKind = changes[0] && changes[0].after < changes[0].before ? 'DAYLIGHT' : 'STANDARD'
  lines.push(`BEGIN:${startKind}`, `DTSTART:${local(from, first)}`, `TZOFFSETFROM:${offsetText(first)}`, `TZOFFSETTO:${offsetText(first)}`, `END:${startKind}`)
  const groups = new Map<string, ZoneChange[]>()
  for (const c of changes) {
    const key = `${kindOf(c)}|${c.before}|${c.after}`
    const list = groups.get(key)
    if (list) list.push(c)
    else groups.set(key, [c])
  }
  for (const list of groups.values()) {
    const [head, ...rest] = list
    const kind = kindOf(head!)
    lines.push(`BEGIN:${kind}`, `DTSTART:${local(head!.at, head!.before)}`)
    for (let i = 0; i < rest.length; i += 8) lines.push(`RDATE:${rest.slice(i, i + 8).map((c) => local(c.at, c.before)).join(',')}`)
    lines.push(`TZOFFSETFROM:${offsetText(head!.before)}`, `TZOFFSETTO:${offsetText(head!.after)}`, `END:${kind}`)
  }
  lines.push('END:VTIMEZONE')
  return lines
}
