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

// Date and time words as they are written. A word typed without diacritics
// matches the written word with its diacritics dropped ("thu 2", "hom nay")
// and the English words; a word typed with diacritics matches only the
// Vietnamese word written exactly so: "thư", "thử", "thú" and "thủ" all fold
// to "thu" but are no weekday, "này" is not "nay" and "một" is not "mốt".
const WEEKDAY_WORDS: readonly (readonly string[])[] = [
  ['chủ nhật', 'cn', 'sun', 'sunday'],
  ['thứ 2', 'thứ hai', 't2', 'mon', 'monday'],
  ['thứ 3', 'thứ ba', 't3', 'tue', 'tues', 'tuesday'],
  ['thứ 4', 'thứ tư', 't4', 'wed', 'wednesday'],
  ['thứ 5', 'thứ năm', 't5', 'thu', 'thur', 'thurs', 'thursday'],
  ['thứ 6', 'thứ sáu', 't6', 'fri', 'friday'],
  ['thứ 7', 'thứ bảy', 't7', 'sat', 'saturday'],
]

/** Word pairs and single words naming a day relative to today. */
const RELATIVE_PAIRS: readonly [string, number][] = [['ngày mai', 1], ['ngày kia', 2], ['hôm nay', 0], ['tuần sau', 7], ['next week', 7]]
const RELATIVE_WORDS: readonly [string, number][] = [['nay', 0], ['today', 0], ['mai', 1], ['tomorrow', 1], ['tmr', 1], ['mốt', 2]]
const CONNECTORS: readonly string[] = ['lúc', 'vào', 'at', 'on', 'ngày']
const AFTERNOON: readonly string[] = ['chiều', 'tối']
const MORNING = 'sáng'

const trimPunct = (s: string) => s.replace(/[,.;]+$/, '')

interface Token {
  raw: string
  /** Folded (no diacritics, lower case), trailing punctuation removed. */
  norm: string
  /** As typed, in composed lower case, trailing punctuation removed. */
  exact: string
  /** Typed without diacritics. */
  plain: boolean
  used: boolean
}

function tokenOf(raw: string): Token {
  const exact = trimPunct(raw.normalize('NFC').toLowerCase())
  const norm = trimPunct(foldForSearch(raw))
  return { raw, norm, exact, plain: norm === exact, used: false }
}

/** Whether a token is the written word (see above). */
const isWord = (tok: Token | undefined, written: string): boolean => !!tok && (tok.plain ? tok.norm === foldForSearch(written) : tok.exact === written)

/** Whether a token and the next one are the written pair of words. */
function isPair(a: Token, b: Token | undefined, written: string): boolean {
  const [first, second] = written.split(' ')
  return second !== undefined && isWord(a, first!) && isWord(b, second)
}

const weekdayOfWord = (tok: Token): number => WEEKDAY_WORDS.findIndex((words) => words.some((w) => !w.includes(' ') && isWord(tok, w)))
const weekdayOfPair = (a: Token, b: Token | undefined): number => WEEKDAY_WORDS.findIndex((words) => words.some((w) => isPair(a, b, w)))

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
    .map(tokenOf)
  const out: QuickEntry = { title: '' }

  const dateOf = (i: number): { date: DateKey; pair: boolean } | null => {
    const tok = tokens[i]!
    const next = tokens[i + 1]
    if (next) {
      const rel = RELATIVE_PAIRS.find(([w]) => isPair(tok, next, w))
      if (rel) return { date: addDays(today, rel[1]), pair: true }
      const wd = weekdayOfPair(tok, next)
      if (wd >= 0) return { date: nextWeekday(today, wd), pair: true }
    }
    const rel = RELATIVE_WORDS.find(([w]) => isWord(tok, w))
    if (rel) return { date: addDays(today, rel[1]), pair: false }
    const wd = weekdayOfWord(tok)
    if (wd >= 0) return { date: nextWeekday(today, wd), pair: false }
    const dm = readDayMonth(tok.norm, today)
    return dm ? { date: dm, pair: false } : null
  }

  const minutes = (t: ParsedTime) => t.h * 60 + t.m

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
    const next = tokens[i + 1]
    let partOfDay = false
    if (next && !next.used && !start.meridiem) {
      if (AFTERNOON.some((w) => isWord(next, w))) {
        partOfDay = true
        if (end) {
          // The word applies to the range so that it ends after it starts: "9h-5h chiều" is 09:00-17:00, "2h-5h chiều" 14:00-17:00.
          if (!end.meridiem && end.h < 12) end.h += 12
          if (start.h < 12 && minutes(start) + 720 < minutes(end)) start.h += 12
        } else if (start.h < 12) start.h += 12
      } else if (isWord(next, MORNING)) partOfDay = true
    }
    if (end && start.h >= 12 && end.h < 12 && !end.meridiem) end.h += 12
    // A range that still ends before it starts is no time.
    if (end && minutes(end) <= minutes(start)) return false
    tok.used = true
    if (partOfDay) next!.used = true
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
    if (!tok.used && CONNECTORS.some((w) => isWord(tok, w)) && tokens[i + 1]!.used) tok.used = true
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
