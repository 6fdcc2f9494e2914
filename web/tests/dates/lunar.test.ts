import { describe, it, expect, beforeAll } from 'vitest'
import { installCatalogue, currentLanguage } from '@/i18n'
import en from '@/i18n/en'
import {
  dateFromJulianDay,
  dayStemBranch,
  holidaysOn,
  julianDay,
  lunarDayLabel,
  lunarToSolar,
  solarToLunar,
  yearStemBranch,
} from '@/services/dates/lunar'

beforeAll(() => {
  installCatalogue('en', en)
  currentLanguage.value = 'en'
})

// Tết (lunar 1/1) in Vietnam, as published calendars give it. 1985 and 2007
// differ from the Chinese New Year because the new moon falls before
// midnight in UTC+7 but after it in UTC+8.
const TET: Record<number, string> = {
  1985: '1985-01-21', 1986: '1986-02-09', 1987: '1987-01-29', 1988: '1988-02-17', 1989: '1989-02-06',
  1990: '1990-01-27', 1991: '1991-02-15', 1992: '1992-02-04', 1993: '1993-01-23', 1994: '1994-02-10',
  1995: '1995-01-31', 1996: '1996-02-19', 1997: '1997-02-07', 1998: '1998-01-28', 1999: '1999-02-16',
  2000: '2000-02-05', 2001: '2001-01-24', 2002: '2002-02-12', 2003: '2003-02-01', 2004: '2004-01-22',
  2005: '2005-02-09', 2006: '2006-01-29', 2007: '2007-02-17', 2008: '2008-02-07', 2009: '2009-01-26',
  2010: '2010-02-14', 2011: '2011-02-03', 2012: '2012-01-23', 2013: '2013-02-10', 2014: '2014-01-31',
  2015: '2015-02-19', 2016: '2016-02-08', 2017: '2017-01-28', 2018: '2018-02-16', 2019: '2019-02-05',
  2020: '2020-01-25', 2021: '2021-02-12', 2022: '2022-02-01', 2023: '2023-01-22', 2024: '2024-02-10',
  2025: '2025-01-29', 2026: '2026-02-17', 2027: '2027-02-06', 2028: '2028-01-26', 2029: '2029-02-13',
}

const key = ([d, m, y]: [number, number, number]) => `${y}-${String(m).padStart(2, '0')}-${String(d).padStart(2, '0')}`
const lunarOf = (k: string) => {
  const [y, m, d] = k.split('-').map(Number) as [number, number, number]
  return solarToLunar(d, m, y)
}

describe('lunar calendar', () => {
  it('puts Tết on the published dates, 1985 to 2029', () => {
    for (const [year, date] of Object.entries(TET)) {
      expect(key(lunarToSolar(1, 1, Number(year))!), `Tết ${year}`).toBe(date)
      expect(lunarOf(date)).toMatchObject({ day: 1, month: 1, year: Number(year), leap: false })
    }
  })

  it.each([
    [2020, 4, '2020-05-23'],
    [2023, 2, '2023-03-22'],
    [2025, 6, '2025-07-25'],
    [2033, 11, '2033-12-22'],
  ])('has the leap month %i/%i and no other', (year, month, first) => {
    expect(key(lunarToSolar(1, month, year, true)!)).toBe(first)
    expect(lunarOf(first)).toMatchObject({ day: 1, month, leap: true })
    for (let m = 1; m <= 12; m++) if (m !== month) expect(lunarToSolar(1, m, year, true)).toBeNull()
  })

  it.each([
    ['2024-02-10', { day: 1, month: 1, year: 2024, leap: false }, 'Giáp Thìn', 'Giáp Thìn', '1/1'],
    ['2024-02-09', { day: 30, month: 12, year: 2023, leap: false }, 'Quý Mão', null, '30'],
    ['2025-01-28', { day: 29, month: 12, year: 2024, leap: false }, 'Giáp Thìn', null, '29'],
    ['2023-03-22', { day: 1, month: 2, year: 2023, leap: true }, 'Quý Mão', null, '1/2N'],
    ['2023-04-19', { day: 29, month: 2, year: 2023, leap: true }, 'Quý Mão', null, '29'],
    ['2024-09-17', { day: 15, month: 8, year: 2024, leap: false }, 'Giáp Thìn', null, '15'],
    ['2024-04-18', { day: 10, month: 3, year: 2024, leap: false }, 'Giáp Thìn', null, '10'],
    ['2024-01-01', { day: 20, month: 11, year: 2023, leap: false }, 'Quý Mão', null, '20'],
  ])('reads %s as its lunar date', (date, want, yearName, dayName, label) => {
    const l = lunarOf(date)
    expect(l).toMatchObject(want)
    expect(yearStemBranch(l.year)).toBe(yearName)
    if (dayName) expect(dayStemBranch(l.jd)).toBe(dayName)
    expect(lunarDayLabel(l)).toBe(label)
  })

  it.each([
    ['2024-02-10', [["Tet (Lunar New Year)", true]]],
    ['2024-02-09', [["Lunar New Year's Eve", true]]],
    ['2025-01-28', [["Lunar New Year's Eve", true]]],
    ['2010-02-14', [["Valentine's Day", false], ['Tet (Lunar New Year)', true]]],
    ['2024-09-17', [['Mid-Autumn Festival', false]]],
    ['2024-04-18', [['Hung Kings Commemoration', true]]],
    ['2023-04-05', []], // 15/2 of the leap month: no lunar holiday, and the regular 15/2 has none anyway
    ['2020-06-05', []], // 15/4 of the leap fourth month: not Buddha's Birthday
    ['2020-05-07', [["Buddha's Birthday", false]]],
    ['2024-09-02', [['National Day', true]]],
  ])('lists the holidays of %s', (date, want) => {
    const [y, m, d] = date.split('-').map(Number) as [number, number, number]
    expect(holidaysOn(d, m, y).map((h) => [h.name, h.dayOff])).toEqual(want)
  })

  it('gives 30/12/2024 as 29 January 2025, which is the new year', () => {
    expect(key(lunarToSolar(30, 12, 2024)!)).toBe('2025-01-29')
    expect(lunarOf('2025-01-29')).toMatchObject({ day: 1, month: 1, year: 2025 })
  })

  it.each([
    [[4, 10, 1582], 2299160],
    [[15, 10, 1582], 2299161],
    [[1, 1, 1970], 2440588],
  ] as const)('numbers the day %j as %i', ([d, m, y], jd) => {
    expect(julianDay(d, m, y)).toBe(jd)
    expect(dateFromJulianDay(jd)).toEqual([d, m, y])
  })

  it('goes there and back for every day from 1900 to 2100', () => {
    const bad: string[] = []
    for (let jd = julianDay(1, 1, 1900); jd <= julianDay(31, 12, 2100); jd++) {
      const [d, m, y] = dateFromJulianDay(jd)
      const l = solarToLunar(d, m, y)
      const back = lunarToSolar(l.day, l.month, l.year, l.leap)
      if (!back || julianDay(...back) !== jd) bad.push(`${y}-${m}-${d}`)
    }
    expect(bad).toEqual([])
    // 73,000 days both ways: about a second alone, several on a loaded machine.
  }, 60_000)
})
