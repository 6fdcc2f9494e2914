// The Vietnamese lunisolar calendar, computed astronomically for UTC+7 (the
// device's zone plays no part): new moons and the sun's longitude by the
// classic series, month 11 holding the winter solstice, a leap month being
// the first one without a principal solar term. Also the sexagenary names
// and the public and traditional holidays.
import { t, type MessageKey } from '@/i18n'

export const LUNAR_TIME_ZONE_HOURS = 7
const TZ = LUNAR_TIME_ZONE_HOURS / 24
const BASE_DAY = 2415021
const BASE_NEW_MOON = 2415021.076998695
const SYNODIC = 29.530588853
const GREGORIAN_SWITCH = 2299161
const dr = Math.PI / 180

export interface LunarDate {
  day: number
  month: number
  year: number
  leap: boolean
  jd: number
}

const floor = Math.floor

export function julianDay(d: number, m: number, y: number): number {
  const a = floor((14 - m) / 12)
  const yy = y + 4800 - a
  const mm = m + 12 * a - 3
  let jd = d + floor((153 * mm + 2) / 5) + 365 * yy + floor(yy / 4) - floor(yy / 100) + floor(yy / 400) - 32045
  if (jd < GREGORIAN_SWITCH) jd = d + floor((153 * mm + 2) / 5) + 365 * yy + floor(yy / 4) - 32083
  return jd
}

/** [day, month, year] of a Julian day number. */
export function dateFromJulianDay(jd: number): [number, number, number] {
  let b: number
  let c: number
  if (jd > GREGORIAN_SWITCH - 1) {
    const a = jd + 32044
    b = floor((4 * a + 3) / 146097)
    c = a - floor((146097 * b) / 4)
  } else {
    b = 0
    c = jd + 32082
  }
  const d = floor((4 * c + 3) / 1461)
  const e = c - floor((1461 * d) / 4)
  const m = floor((5 * e + 2) / 153)
  return [e - floor((153 * m + 2) / 5) + 1, m + 3 - 12 * floor(m / 10), 100 * b + d - 4800 + floor(m / 10)]
}

function newMoon(k: number): number {
  const T = k / 1236.85
  const T2 = T * T
  const T3 = T2 * T
  let Jd1 = 2415020.75933 + 29.53058868 * k + 0.0001178 * T2 - 0.000000155 * T3
  Jd1 += 0.00033 * Math.sin((166.56 + 132.87 * T - 0.009173 * T2) * dr)
  const M = 359.2242 + 29.10535608 * k - 0.0000333 * T2 - 0.00000347 * T3
  const Mpr = 306.0253 + 385.81691806 * k + 0.0107306 * T2 + 0.00001236 * T3
  const F = 21.2964 + 390.67050646 * k - 0.0016528 * T2 - 0.00000239 * T3
  let C1 = (0.1734 - 0.000393 * T) * Math.sin(M * dr) + 0.0021 * Math.sin(2 * dr * M)
  C1 = C1 - 0.4068 * Math.sin(Mpr * dr) + 0.0161 * Math.sin(dr * 2 * Mpr)
  C1 = C1 - 0.0004 * Math.sin(dr * 3 * Mpr)
  C1 = C1 + 0.0104 * Math.sin(dr * 2 * F) - 0.0051 * Math.sin(dr * (M + Mpr))
  C1 = C1 - 0.0074 * Math.sin(dr * (M - Mpr)) + 0.0004 * Math.sin(dr * (2 * F + M))
  C1 = C1 - 0.0004 * Math.sin(dr * (2 * F - M)) - 0.0006 * Math.sin(dr * (2 * F + Mpr))
  C1 = C1 + 0.001 * Math.sin(dr * (2 * F - Mpr)) + 0.0005 * Math.sin(dr * (2 * Mpr + M))
  const deltat = T < -11 ? 0.001 + 0.000839 * T + 0.0002261 * T2 - 0.00000845 * T3 - 0.000000081 * T * T3 : -0.000278 + 0.000265 * T + 0.000262 * T2
  return Jd1 + C1 - deltat
}

/** The sun's apparent longitude at a Julian day, in radians within [0, 2π). */
function sunLongitude(jdn: number): number {
  const T = (jdn - 2451545.0) / 36525
  const T2 = T * T
  const M = 357.5291 + 35999.0503 * T - 0.0001559 * T2 - 0.00000048 * T * T2
  const L0 = 280.46645 + 36000.76983 * T + 0.0003032 * T2
  let DL = (1.9146 - 0.004817 * T - 0.000014 * T2) * Math.sin(dr * M)
  DL = DL + (0.019993 - 0.000101 * T) * Math.sin(dr * 2 * M) + 0.00029 * Math.sin(dr * 3 * M)
  let L = (L0 + DL) * dr
  L = L - Math.PI * 2 * floor(L / (Math.PI * 2))
  return L
}

const newMoonDay = (k: number): number => floor(newMoon(k) + 0.5 + TZ)
const solarSegment = (jd: number): number => floor((sunLongitude(jd - 0.5 - TZ) / Math.PI) * 6)

function lunarMonth11(y: number): number {
  const off = julianDay(31, 12, y) - BASE_DAY
  const k = floor(off / SYNODIC)
  let nm = newMoonDay(k)
  if (solarSegment(nm) >= 9) nm = newMoonDay(k - 1)
  return nm
}

function leapMonthOffset(a11: number): number {
  const k = floor((a11 - BASE_NEW_MOON) / SYNODIC + 0.5)
  let last: number
  let i = 1
  let arc = solarSegment(newMoonDay(k + i))
  do {
    last = arc
    i++
    arc = solarSegment(newMoonDay(k + i))
  } while (arc !== last && i < 14)
  return arc === last ? i - 1 : 13
}

export function solarToLunar(dd: number, mm: number, yy: number): LunarDate {
  const dayNumber = julianDay(dd, mm, yy)
  const k = floor((dayNumber - BASE_NEW_MOON) / SYNODIC)
  let monthStart = newMoonDay(k + 1)
  if (monthStart > dayNumber) monthStart = newMoonDay(k)
  let a11 = lunarMonth11(yy)
  let b11: number
  let year: number
  if (a11 >= monthStart) {
    year = yy
    a11 = lunarMonth11(yy - 1)
    b11 = lunarMonth11(yy)
  } else {
    year = yy + 1
    b11 = lunarMonth11(yy + 1)
  }
  const day = dayNumber - monthStart + 1
  const diff = floor((monthStart - a11) / 29)
  let month = diff + 11
  let leap = false
  if (b11 - a11 > 365) {
    const p = leapMonthOffset(a11)
    if (diff >= p) {
      month = diff + 10
      if (diff === p) leap = true
    }
  }
  if (month > 12) month -= 12
  if (month >= 11 && diff < 4) year -= 1
  return { day, month, year, leap, jd: dayNumber }
}

/** The Julian day number of a lunar date, or null for a leap month the year does not have. */
export function lunarToJulian(d: number, m: number, y: number, leap = false): number | null {
  let a11: number
  let b11: number
  if (m < 11) {
    a11 = lunarMonth11(y - 1)
    b11 = lunarMonth11(y)
  } else {
    a11 = lunarMonth11(y)
    b11 = lunarMonth11(y + 1)
  }
  const k = floor(0.5 + (a11 - BASE_NEW_MOON) / SYNODIC)
  let off = m - 11
  if (off < 0) off += 12
  if (b11 - a11 > 365) {
    const p = leapMonthOffset(a11)
    let leapMonth = p - 2
    if (leapMonth < 0) leapMonth += 12
    if (leap && m !== leapMonth) return null
    if (leap || off >= p) off += 1
  } else if (leap) {
    return null
  }
  return newMoonDay(k + off) + d - 1
}

/** [day, month, year] of the solar date of a lunar date, or null (see `lunarToJulian`). */
export function lunarToSolar(d: number, m: number, y: number, leap = false): [number, number, number] | null {
  const jd = lunarToJulian(d, m, y, leap)
  return jd === null ? null : dateFromJulianDay(jd)
}

const lunarOfJd = (jd: number): LunarDate => {
  const [d, m, y] = dateFromJulianDay(jd)
  return solarToLunar(d, m, y)
}

/** 29 or 30: the length of the lunar month that starts on a Julian day. */
export const lunarMonthLengthFrom = (firstJd: number): number => (lunarOfJd(firstJd + 29).day === 1 ? 29 : 30)

/** The length of the lunar month containing a lunar date. */
export const lunarMonthLength = (l: LunarDate): number => lunarMonthLengthFrom(l.jd - l.day + 1)

export const STEMS = ['Giáp', 'Ất', 'Bính', 'Đinh', 'Mậu', 'Kỷ', 'Canh', 'Tân', 'Nhâm', 'Quý'] as const
export const BRANCHES = ['Tý', 'Sửu', 'Dần', 'Mão', 'Thìn', 'Tỵ', 'Ngọ', 'Mùi', 'Thân', 'Dậu', 'Tuất', 'Hợi'] as const

const mod = (a: number, n: number) => ((a % n) + n) % n
export const yearStemBranch = (y: number): string => `${STEMS[mod(y + 6, 10)]} ${BRANCHES[mod(y + 8, 12)]}`
export const dayStemBranch = (jd: number): string => `${STEMS[mod(jd + 9, 10)]} ${BRANCHES[mod(jd + 1, 12)]}`

/** "1/4" (or "1/2N" in a leap month) on lunar day 1, else the day number. */
export const lunarDayLabel = (l: LunarDate): string => (l.day === 1 ? `${l.day}/${l.month}${l.leap ? 'N' : ''}` : String(l.day))

export interface Holiday {
  name: string
  dayOff: boolean
}

type HolidayTable = Record<string, readonly [MessageKey, boolean]>

export const SOLAR_HOLIDAYS: HolidayTable = {
  '1/1': ['holidays.newYearS', true],
  '2/3': ['holidays.foundingOfThe', false],
  '2/14': ['holidays.valentineSDay', false],
  '3/8': ['holidays.internationalWomenS', false],
  '4/30': ['holidays.reunificationDay', true],
  '5/1': ['holidays.internationalLabourDay', true],
  '6/1': ['holidays.childrenSDay', false],
  '9/2': ['holidays.nationalDay', true],
  '10/20': ['holidays.vietnameseWomenS', false],
  '11/20': ['holidays.vietnameseTeachersDay', false],
  '12/22': ['holidays.peopleSArmy', false],
  '12/24': ['holidays.christmasEve', false],
  '12/25': ['holidays.christmas', false],
}

export const LUNAR_HOLIDAYS: HolidayTable = {
  '1/1': ['holidays.tetLunarNew', true],
  '1/2': ['holidays.tetDay2', true],
  '1/3': ['holidays.tetDay3', true],
  '1/15': ['holidays.lanternFestival', false],
  '3/3': ['holidays.coldFoodFestival', false],
  '3/10': ['holidays.hungKingsCommemoration', true],
  '4/15': ['holidays.buddhaSBirthday', false],
  '5/5': ['holidays.midYearFestival', false],
  '7/15': ['holidays.vuLanUllambana', false],
  '8/15': ['holidays.midAutumnFestival', false],
  '12/23': ['holidays.kitchenGodsDay', false],
}

const holiday = ([key, dayOff]: readonly [MessageKey, boolean]): Holiday => ({ name: t(key), dayOff })

/** The holidays of a solar date: the solar one, then (outside leap months) the lunar one and the Eve. */
export function holidaysOn(d: number, m: number, y: number, lunar: LunarDate = solarToLunar(d, m, y)): Holiday[] {
  const out: Holiday[] = []
  const solar = SOLAR_HOLIDAYS[`${m}/${d}`]
  if (solar) out.push(holiday(solar))
  if (!lunar.leap) {
    const l = LUNAR_HOLIDAYS[`${lunar.month}/${lunar.day}`]
    if (l) out.push(holiday(l))
    if (lunar.month === 12 && lunar.day >= 29 && lunar.day === lunarMonthLength(lunar)) out.push(holiday(['holidays.lunarNewYear', true]))
  }
  return out
}

/** Julian day number ↔ the calendar's day numbers (days since 1970-01-01). */
export const JD_OF_EPOCH = 2440588
