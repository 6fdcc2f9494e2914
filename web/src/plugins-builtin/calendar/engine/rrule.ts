// The recurrence rule language of the calendar: a subset of the iCalendar
// RRULE (FREQ, INTERVAL, COUNT, UNTIL, WKST, BYDAY, BYMONTHDAY, BYMONTH and
// a BYSETPOS that folds into one BYDAY ordinal) plus X-ZELK-LUNAR, a repeat
// on the lunar date of the start. A rule with any part outside the subset is
// refused as a whole, so an occurrence is never invented from a half-read rule.

export type Freq = 'DAILY' | 'WEEKLY' | 'MONTHLY' | 'YEARLY'

export interface ByDay {
  /** 0 = Sunday … 6 = Saturday. */
  wd: number
  /** −5…−1 or 1…5. */
  n?: number
}

export interface Rule {
  freq: Freq
  interval: number
  count?: number
  until?: string
  wkst?: number
  byDay?: ByDay[]
  byMonthDay?: number[]
  byMonth?: number[]
  lunar?: boolean
}

export const WEEKDAY_CODES = ['SU', 'MO', 'TU', 'WE', 'TH', 'FR', 'SA'] as const
const FREQS: readonly Freq[] = ['DAILY', 'WEEKLY', 'MONTHLY', 'YEARLY']

const intIn = (s: string, lo: number, hi: number): number | null => {
  if (!/^[+-]?\d+$/.test(s)) return null
  const n = Number(s)
  return n >= lo && n <= hi ? n : null
}

function intList(v: string, lo: number, hi: number, allowZero: boolean): number[] | null {
  const out: number[] = []
  for (const item of v.split(',')) {
    const n = intIn(item.trim(), lo, hi)
    if (n === null || (n === 0 && !allowZero)) return null
    out.push(n)
  }
  return out
}

function parseByDay(v: string): ByDay[] | null {
  const out: ByDay[] = []
  for (const raw of v.split(',')) {
    const m = /^([+-]?\d{1,2})?(SU|MO|TU|WE|TH|FR|SA)$/.exec(raw.trim())
    if (!m) return null
    const wd = WEEKDAY_CODES.indexOf(m[2] as (typeof WEEKDAY_CODES)[number])
    if (m[1] === undefined) {
      out.push({ wd })
      continue
    }
    const n = Number(m[1])
    if (n === 0 || n < -5 || n > 5) return null
    out.push({ wd, n })
  }
  return out
}

/** The rule of a text, or null when it is empty or outside the supported subset. */
export function parseRrule(text: string | null | undefined): Rule | null {
  if (!text) return null
  let s = text.trim()
  if (/^RRULE:/i.test(s)) s = s.slice(6)
  if (s.trim() === '') return null
  const rule: Partial<Rule> & { interval: number } = { interval: 1 }
  let setPos: number | undefined
  for (const part of s.split(';')) {
    if (part.trim() === '') continue
    const eq = part.indexOf('=')
    if (eq < 0) return null
    const name = part.slice(0, eq).trim().toUpperCase()
    const value = part.slice(eq + 1).trim().toUpperCase()
    switch (name) {
      case 'FREQ':
        if (!FREQS.includes(value as Freq)) return null
        rule.freq = value as Freq
        break
      case 'INTERVAL': {
        const n = intIn(value, 1, 1000)
        if (n === null) return null
        rule.interval = n
        break
      }
      case 'COUNT': {
        const n = intIn(value, 1, Number.MAX_SAFE_INTEGER)
        if (n === null) return null
        rule.count = n
        break
      }
      case 'UNTIL':
        if (!/^\d{8}(T\d{6}Z?)?$/.test(value)) return null
        rule.until = value
        break
      case 'WKST': {
        const wd = WEEKDAY_CODES.indexOf(value as (typeof WEEKDAY_CODES)[number])
        if (wd < 0) return null
        rule.wkst = wd
        break
      }
      case 'BYDAY': {
        const list = parseByDay(value)
        if (!list) return null
        rule.byDay = list
        break
      }
      case 'BYMONTHDAY': {
        const list = intList(value, -31, 31, false)
        if (!list) return null
        rule.byMonthDay = list
        break
      }
      case 'BYMONTH': {
        const list = intList(value, 1, 12, false)
        if (!list) return null
        rule.byMonth = list
        break
      }
      case 'BYSETPOS': {
        const n = intIn(value, -5, 5)
        if (n === null || n === 0) return null
        setPos = n
        break
      }
      case 'X-ZELK-LUNAR':
        if (value === '1' || value === 'TRUE') rule.lunar = true
        else if (value !== '0' && value !== 'FALSE') return null
        break
      default:
        return null
    }
  }
  if (!rule.freq) return null
  if (setPos !== undefined) {
    const only = rule.byDay?.length === 1 ? rule.byDay[0] : undefined
    if (rule.freq !== 'MONTHLY' || !only || only.n !== undefined || rule.byMonthDay) return null
    rule.byDay = [{ wd: only.wd, n: setPos }]
  }
  const f = rule.freq
  if (rule.byDay && f !== 'WEEKLY' && f !== 'MONTHLY') return null
  if (rule.byDay?.some((d) => d.n !== undefined) && f !== 'MONTHLY') return null
  if (rule.byMonthDay && f !== 'MONTHLY' && f !== 'YEARLY') return null
  if (rule.byMonth && f !== 'YEARLY') return null
  if (rule.lunar && ((f !== 'YEARLY' && f !== 'MONTHLY') || rule.byDay || rule.byMonthDay || rule.byMonth)) return null
  return rule as Rule
}

/** The canonical text of a rule; rules are compared by it. */
export function formatRrule(rule: Rule): string {
  const parts = [`FREQ=${rule.freq}`]
  if (rule.interval > 1) parts.push(`INTERVAL=${rule.interval}`)
  if (rule.byDay?.length) parts.push(`BYDAY=${rule.byDay.map((d) => `${d.n ?? ''}${WEEKDAY_CODES[d.wd]}`).join(',')}`)
  if (rule.byMonthDay?.length) parts.push(`BYMONTHDAY=${rule.byMonthDay.join(',')}`)
  if (rule.byMonth?.length) parts.push(`BYMONTH=${rule.byMonth.join(',')}`)
  if (rule.count !== undefined) parts.push(`COUNT=${rule.count}`)
  if (rule.until !== undefined) parts.push(`UNTIL=${rule.until}`)
  if (rule.wkst !== undefined && rule.wkst !== 1) parts.push(`WKST=${WEEKDAY_CODES[rule.wkst]}`)
  if (rule.lunar) parts.push('X-ZELK-LUNAR=1')
  return parts.join(';')
}

/** The canonical text of a rule text, or null when it does not parse. */
export function canonicalRule(text: string | null | undefined): string | null {
  const r = parseRrule(text)
  return r ? formatRrule(r) : null
}
