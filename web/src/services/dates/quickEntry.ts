// The quick-entry parser: a typed line becomes a title with a date, a time
// (or time range), a priority and a project word, in Vietnamese or English.
import { foldForSearch } from '@/services/fold'
import { addDays, daysInMonth, keyOf, localDateKey, weekdayOf, type DateKey } from './dateKeys'

export type Priority = 'none' | 'low' | 'medium' | 'high'
export const PRIORITIES: readonly Priority[] = ['none', 'low', 'medium', 'high']

export interface QuickEntry {
  title: string
  date?: DateKey
  time?: string
  endTime?: string
  priority?: Exclude<Priority, 'none'>
  project?: string
}

export interface TaskEntry {
  title: string
  dueDate?: DateKey
  dueTime?: string
  priority?: Exclude<Priority, 'none'>
  projectId?: string
  projectName?: string
  unmatchedProject?: string
}

const PRIORITY_WORDS: Record<string, Exclude<Priority, 'none'>> = {
  cao: 'high',
  high: 'high',
  '1': 'high',
  gap: 'high',
  urgent: 'high',
  tb: 'medium',
  vua: 'medium',
  medium: 'medium',
  med: 'medium',
  '2': 'medium',
  trungbinh: 'medium',
  thap: 'low',
  low: 'low',
  '3': 'low',
}

const WEEKDAY_WORDS: readonly (readonly string[])[] = [
  ['chu nhat', 'cn', 'sun', 'sunday'],
  ['thu 2', 'thu hai', 't2', 'mon', 'monday'],
  ['thu 3', 'thu ba', 't3', 'tue', 'tues', 'tuesday'],
  ['thu 4', 'thu tu', 't4', 'wed', 'wednesday'],
  ['thu 5', 'thu nam', 't5', 'thu', 'thur', 'thurs', 'thursday'],
  ['thu 6', 'thu sau', 't6', 'fri', 'friday'],
  ['thu 7', 'thu bay', 't7', 'sat', 'saturday'],
]

/** Word pairs and single words naming a day relative to today. */
const RELATIVE_PAIRS: Record<string, number> = { 'ngay mai': 1, 'ngay kia': 2, 'hom nay': 0, 'tuan sau': 7, 'next week': 7 }
const RELATIVE_WORDS: Record<string, number> = { nay: 0, today: 0, mai: 1, tomorrow: 1, tmr: 1, mot: 2 }
const CONNECTORS: ReadonlySet<string> = new Set(['luc', 'vao', 'at', 'on', 'ngay'])

const weekdayOfWord = (word: string): number => WEEKDAY_WORDS.findIndex((words) => words.includes(word))
const trimPunct = (s: string) => s.replace(/[,.;]+$/, '')

interface Token {
  raw: string
  norm: string
  used: boolean
}

const pad = (n: number) => String(n).padStart(2, '0')

interface ParsedTime {
  h: number
  m: number
  meridiem: boolean
}

const TIME = /^(\d{1,2})(?::(\d{2})|h(\d{2})?)?(am|pm)?$/

/** A time word (H with h, :MM or am/pm); a bare number is no time. */
function readTime(text: string): ParsedTime | null {
  const m = TIME.exec(text)
  if (!m) return null
  const hasSep = m[2] !== undefined || text.includes('h')
  const ampm = m[4]
  if (!hasSep && !ampm) return null
  let h = Number(m[1])
  const min = Number(m[2] ?? m[3] ?? 0)
  if (ampm === 'pm' && h < 12) h += 12
  if (ampm === 'am' && h === 12) h = 0
  if (h > 23 || min > 59) return null
  return { h, m: min, meridiem: ampm !== undefined }
}

const DATE_WORD = /^(\d{1,2})([/-])(\d{1,2})(?:\2(\d{2,4}))?$/

/**
 * A D/M, D-M, D/M/Y or D-M-Y word as a date key. Without a year the current
 * one is taken, or the next when the date has passed; a day past the length
 * of its month in the year chosen is no date (31/2 never rolls into March).
 */
function readDayMonth(word: string, today: DateKey): DateKey | null {
  const m = DATE_WORD.exec(word)
  if (!m) return null
  const day = Number(m[1])
  const month = Number(m[3])
  if (month < 1 || month > 12 || day < 1 || day > 31) return null
  let year: number
  if (m[4] !== undefined) {
    year = Number(m[4])
    if (year < 100) year += 2000
  } else {
    year = Number(today.slice(0, 4))
    if (`${year}-${pad(month)}-${pad(day)}` < today) year += 1
  }
  if (day > daysInMonth(year, month)) return null
  return keyOf(year, month, day)
}

/** The next date with that weekday counted from today (today itself when it matches). */
const nextWeekday = (today: DateKey, wd: number) => addDays(today, (wd - weekdayOf(today) + 7) % 7)

export interface QuickEntryOptions {
  now?: Date
  time?: boolean
}

export function parseQuickEntry(text: string, options: QuickEntryOptions = {}): QuickEntry {
  const today = localDateKey(options.now ?? new Date())
  const allowTime = options.time !== false
  const tokens: Token[] = text
    .trim()
    .split(/\s+/)
    .filter((raw) => raw !== '')
    .map((raw) => ({ raw, norm: trimPunct(foldForSearch(raw)), used: false }))
  const out: QuickEntry = { title: '' }

  const dateOf = (i: number): { date: DateKey; pair: boolean } | null => {
    const tok = tokens[i]!
    const next = tokens[i + 1]
    const pair = next ? `${tok.norm} ${next.norm}` : ''
    if (pair !== '') {
      if (Object.hasOwn(RELATIVE_PAIRS, pair)) return { date: addDays(today, RELATIVE_PAIRS[pair]!), pair: true }
      const wd = weekdayOfWord(pair)
      if (wd >= 0) return { date: nextWeekday(today, wd), pair: true }
    }
    if (Object.hasOwn(RELATIVE_WORDS, tok.norm)) return { date: addDays(today, RELATIVE_WORDS[tok.norm]!), pair: false }
    const wd = weekdayOfWord(tok.norm)
    if (wd >= 0) return { date: nextWeekday(today, wd), pair: false }
    const dm = readDayMonth(tok.norm, today)
    return dm ? { date: dm, pair: false } : null
  }

  const timeOf = (i: number): boolean => {
    const tok = tokens[i]!
    const range = /^([^–-]+)[–-]([^–-]+)$/.exec(tok.norm)
    let start: ParsedTime | null = null
    let end: ParsedTime | null = null
    if (range) {
      const a = readTime(range[1]!)
      const b = readTime(range[2]!)
      if (a && b) [start, end] = [a, b]
    }
    if (!start) start = readTime(tok.norm)
    if (!start) return false
    tok.used = true
    const next = tokens[i + 1]
    if (next && !next.used && !start.meridiem) {
      if (next.norm === 'chieu' || next.norm === 'toi') {
        if (start.h < 12) start.h += 12
        if (end && !end.meridiem && end.h < 12) end.h += 12
        next.used = true
      } else if (next.norm === 'sang') {
        next.used = true
      }
    }
    if (end && start.h >= 12 && end.h < 12 && !end.meridiem) end.h += 12
    out.time = `${pad(start.h)}:${pad(start.m)}`
    if (end) out.endTime = `${pad(end.h)}:${pad(end.m)}`
    return true
  }

  tokens.forEach((tok, i) => {
    if (tok.used) return
    if (out.project === undefined && /^#\S/.test(tok.raw)) {
      out.project = trimPunct(tok.raw.slice(1).replace(/_/g, ' '))
      tok.used = true
      return
    }
    if (out.priority === undefined && /^!\S/.test(tok.raw)) {
      const word = trimPunct(foldForSearch(tok.raw.slice(1)).replace(/\s+/g, ''))
      if (Object.hasOwn(PRIORITY_WORDS, word)) {
        out.priority = PRIORITY_WORDS[word]
        tok.used = true
        return
      }
    }
    if (out.date === undefined) {
      const d = dateOf(i)
      if (d) {
        out.date = d.date
        tok.used = true
        if (d.pair) tokens[i + 1]!.used = true
        return
      }
    }
    if (allowTime && out.time === undefined) timeOf(i)
  })

  // A connector word ("lúc", "vào", "at" …) goes with the date or time after it.
  for (let i = tokens.length - 2; i >= 0; i--) {
    const tok = tokens[i]!
    if (!tok.used && CONNECTORS.has(tok.norm) && tokens[i + 1]!.used) tok.used = true
  }

  out.title = tokens
    .filter((tk) => !tk.used)
    .map((tk) => tk.raw)
    .join(' ')
    .trim()
  return out
}

export interface ProjectRef {
  id: string
  name: string
}

const projectKey = (s: string) => foldForSearch(s).replace(/\s+/g, ' ').trim()
const HASH_MARK = (i: number) => `\uE000${i}\uE001`

/** The task quick add: the parsed line with its project word matched against the projects. */
export function parseTaskEntry(text: string, projects: readonly ProjectRef[], now: Date = new Date()): TaskEntry {
  const whole = text.trim()
  const parsed = parseQuickEntry(whole, { now })
  const out: TaskEntry = { title: parsed.title || whole }
  if (parsed.date) out.dueDate = parsed.date
  if (parsed.time) {
    out.dueTime = parsed.time
    if (!out.dueDate) out.dueDate = localDateKey(now)
  }
  if (parsed.priority) out.priority = parsed.priority
  if (parsed.project !== undefined) {
    const want = projectKey(parsed.project)
    const match = projects.find((p) => projectKey(p.name) === want)
    if (match) {
      out.projectId = match.id
      out.projectName = match.name
    } else {
      out.unmatchedProject = parsed.project
      // Parse again with every hash word protected, so the unknown project word stays in the title.
      const hashWords: string[] = []
      const guarded = whole
        .split(/(\s+)/)
        .map((part) => (part.startsWith('#') ? HASH_MARK(hashWords.push(part) - 1) : part))
        .join('')
      const title = parseQuickEntry(guarded, { now }).title.replace(/\uE000(\d+)\uE001/g, (_, i: string) => hashWords[Number(i)] ?? '')
      out.title = title || whole
    }
  }
  return out
}
