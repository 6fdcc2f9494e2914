// The repeat presets of the event editor and the human-readable description
// of a rule in the current language.
import { t } from '@/i18n'
import { daysInMonth, keyParts, weekdayOf } from '@/services/dates'
import { formatRrule, parseRrule, WEEKDAY_CODES, type Rule } from './rrule'
import { solarToLunar } from '@/services/dates/lunar'

export const RECURRENCE_PRESETS = ['none', 'daily', 'weekly', 'weekdays', 'monthlyDay', 'monthlyNth', 'monthlyLast', 'yearly', 'lunarYearly', 'lunarMonthly', 'custom'] as const
export type Preset = (typeof RECURRENCE_PRESETS)[number]

/** The rule text of a preset for a start date, or null when the preset does not exist for it. */
export function presetRule(preset: Preset, startKey: string): string | null {
  const [y, m, d] = keyParts(startKey)
  const wd = WEEKDAY_CODES[weekdayOf(startKey)]
  switch (preset) {
    case 'daily':
      return 'FREQ=DAILY'
    case 'weekly':
      return `FREQ=WEEKLY;BYDAY=${wd}`
    case 'weekdays':
      return 'FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR'
    case 'monthlyDay':
      return `FREQ=MONTHLY;BYMONTHDAY=${d}`
    case 'monthlyNth': {
      const k = Math.ceil(d / 7)
      return k === 5 ? null : `FREQ=MONTHLY;BYDAY=${k}${wd}`
    }
    case 'monthlyLast':
      return d + 7 > daysInMonth(y, m) ? `FREQ=MONTHLY;BYDAY=-1${wd}` : null
    case 'yearly':
      return 'FREQ=YEARLY'
    case 'lunarYearly':
      return 'FREQ=YEARLY;X-ZELK-LUNAR=1'
    case 'lunarMonthly':
      return 'FREQ=MONTHLY;X-ZELK-LUNAR=1'
    default:
      return null
  }
}

/** The preset a rule text is for a start date: "none", the first with the same canonical text, else "custom". */
export function presetOf(text: string | null | undefined, startKey: string): Preset {
  if (!text || text.trim() === '') return 'none'
  const rule = parseRrule(text)
  if (!rule) return 'custom'
  const canonical = formatRrule(rule)
  for (const p of RECURRENCE_PRESETS) {
    const r = presetRule(p, startKey)
    if (r && formatRrule(parseRrule(r)!) === canonical) return p
  }
  return 'custom'
}

const list = (key: Parameters<typeof t>[0]) => t(key).split(',')

function onText(rule: Rule, startKey: string): string {
  const [, , d] = keyParts(startKey)
  if (rule.freq === 'MONTHLY') {
    const ordinals = list('calendar.rr.ordinals')
    const long = list('calendar.rr.wdLong')
    if (rule.byDay?.some((x) => x.n !== undefined)) {
      return rule.byDay
        .filter((x) => x.n !== undefined)
        .map((x) => t('calendar.rr.nthWd', { nth: x.n! < 0 ? t('calendar.rr.last') : (ordinals[x.n! - 1] ?? String(x.n)), wd: long[x.wd] ?? '' }))
        .join(', ')
    }
    if (rule.byMonthDay) return rule.byMonthDay.map((n) => (n < 0 ? t('calendar.rr.lastDay') : t('calendar.rr.dayN', { d: n }))).join(', ')
    if (rule.byDay) return rule.byDay.map((x) => long[x.wd] ?? '').join(', ')
    return t('calendar.rr.dayN', { d })
  }
  const [, m] = keyParts(startKey)
  const months = rule.byMonth ?? [m]
  const days = rule.byMonthDay ?? [d]
  return months.flatMap((mm) => days.map((dd) => t('calendar.rr.dayMonth', { m: mm, d: dd }))).join(', ')
}

function weekdaysText(rule: Rule, startKey: string): string {
  const wds = [...new Set(rule.byDay ? rule.byDay.map((x) => x.wd) : [weekdayOf(startKey)])].sort((a, b) => ((a + 6) % 7) - ((b + 6) % 7))
  if (wds.join() === '1,2,3,4,5') return t('calendar.rr.weekdaysShort')
  const short = list('calendar.rr.wdShort')
  return wds.map((w) => short[w] ?? '').join(', ')
}

/** The description of a rule text for a start date, in the current language. */
export function describeRule(text: string | null | undefined, startKey: string): string {
  if (!text || text.trim() === '') return t('calendar.rr.none')
  const rule = parseRrule(text)
  if (!rule) return t('calendar.rr.unsupported')
  const n = rule.interval
  const many = n > 1
  let head: string
  if (rule.lunar) {
    const [y, m, d] = keyParts(startKey)
    const l = solarToLunar(d, m, y)
    if (rule.freq === 'YEARLY') head = many ? t('calendar.rr.lunarYearlyN', { n, d: l.day, m: l.month }) : t('calendar.rr.lunarYearly', { d: l.day, m: l.month })
    else head = many ? t('calendar.rr.lunarMonthlyN', { n, d: l.day }) : t('calendar.rr.lunarMonthly', { d: l.day })
  } else if (rule.freq === 'DAILY') head = many ? t('calendar.rr.dailyN', { n }) : t('calendar.rr.daily')
  else if (rule.freq === 'WEEKLY') {
    const days = weekdaysText(rule, startKey)
    head = many ? t('calendar.rr.weeklyN', { n, days }) : t('calendar.rr.weekly', { days })
  } else if (rule.freq === 'MONTHLY') {
    const on = onText(rule, startKey)
    head = many ? t('calendar.rr.monthlyN', { n, on }) : t('calendar.rr.monthly', { on })
  } else {
    const on = onText(rule, startKey)
    head = many ? t('calendar.rr.yearlyN', { n, on }) : t('calendar.rr.yearly', { on })
  }
  const parts = [head]
  if (rule.count !== undefined) parts.push(t('calendar.rr.countN', { n: rule.count }))
  if (rule.until) {
    const u = rule.until
    parts.push(t('calendar.rr.untilDate', { date: `${Number(u.slice(6, 8))}/${Number(u.slice(4, 6))}/${Number(u.slice(0, 4))}` }))
  }
  return parts.join(' · ')
}

// ---- the custom repeat form ----

export type CustomUnit = 'DAILY' | 'WEEKLY' | 'MONTHLY' | 'YEARLY'
export const CUSTOM_UNITS: readonly CustomUnit[] = ['DAILY', 'WEEKLY', 'MONTHLY', 'YEARLY']
/** The week toggles' order, Monday first, as weekday numbers (0 = Sunday). */
export const CUSTOM_WEEK_ORDER = [1, 2, 3, 4, 5, 6, 0] as const

export interface CustomRepeat {
  interval: number
  unit: CustomUnit
  /** Weekdays (0 = Sunday) of a weekly rule. */
  weekdays: number[]
  ends: 'never' | 'on' | 'after'
  /** The last date (YYYY-MM-DD) when ending on a date. */
  until: string
  count: number
}

const untilKey = (until: string | undefined): string => {
  const m = /^(\d{4})(\d{2})(\d{2})/.exec(until ?? '')
  return m ? `${m[1]}-${m[2]}-${m[3]}` : ''
}

/** The form as it opens: filled from the rule, or a weekly-by-day form ending never (a count of 10 ready) without one. */
export function customRepeatFrom(text: string | null | undefined, startKey: string): CustomRepeat {
  const rule = parseRrule(text)
  const plainDays = (rule?.byDay ?? []).filter((d) => d.n === undefined).map((d) => d.wd)
  const unit: CustomUnit = rule && !rule.lunar ? rule.freq : 'WEEKLY'
  const until = untilKey(rule?.until)
  return {
    interval: rule && !rule.lunar ? rule.interval : 1,
    unit,
    weekdays: plainDays.length > 0 ? [...new Set(plainDays)] : [weekdayOf(startKey)],
    ends: rule?.count !== undefined ? 'after' : until ? 'on' : 'never',
    until: until || startKey,
    count: rule?.count ?? 10,
  }
}

/** Why the form cannot be applied ('' when it can): interval 1–999, a weekday kept for weeks, an end not before the start, a count of at least 1. */
export function customRepeatProblem(f: CustomRepeat, startKey: string): '' | 'interval' | 'weekdays' | 'until' | 'count' {
  if (!Number.isInteger(f.interval) || f.interval < 1 || f.interval > 999) return 'interval'
  if (f.unit === 'WEEKLY' && f.weekdays.length === 0) return 'weekdays'
  if (f.ends === 'on' && (!/^\d{4}-\d{2}-\d{2}$/.test(f.until) || f.until < startKey)) return 'until'
  if (f.ends === 'after' && (!Number.isInteger(f.count) || f.count < 1)) return 'count'
  return ''
}

/** The rule text the form stands for: weeks on the chosen days (Monday first), months on the start's day, a COUNT or a date-only UNTIL. */
export function customRepeatRule(f: CustomRepeat, startKey: string): string | null {
  if (customRepeatProblem(f, startKey)) return null
  const rule: Rule = { freq: f.unit, interval: f.interval }
  if (f.unit === 'WEEKLY') rule.byDay = CUSTOM_WEEK_ORDER.filter((wd) => f.weekdays.includes(wd)).map((wd) => ({ wd }))
  if (f.unit === 'MONTHLY') rule.byMonthDay = [keyParts(startKey)[2]]
  if (f.ends === 'after') rule.count = f.count
  if (f.ends === 'on') rule.until = f.until.replace(/-/g, '')
  return formatRrule(rule)
}
