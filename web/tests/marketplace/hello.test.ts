// The Hello package: the facts of the day it shows, and the page and
// command it sets up through the plugin context.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { dayFacts, dayPart, isoWeek } from '../../../marketplace/packages/com.zelk.hello/src/day'
import { setUp } from './support'

const ID = 'com.zelk.hello'
const entry = () => import('../../../marketplace/packages/com.zelk.hello/src/index')
const local = (y: number, m: number, d: number, h = 12) => new Date(y, m - 1, d, h)

describe('the facts of the day', () => {
  it.each([
    // 1 January in the last week of the year before, 30 December in week 1 of the next.
    [local(2021, 1, 1), { year: 2020, week: 53 }],
    [local(2024, 12, 30), { year: 2025, week: 1 }],
    [local(2026, 6, 1), { year: 2026, week: 23 }],
    [local(2027, 1, 3), { year: 2026, week: 53 }],
    [local(2027, 1, 4), { year: 2027, week: 1 }],
  ])('the ISO week of %s', (d, want) => {
    expect(isoWeek(d)).toEqual(want)
  })

  it.each([
    [local(2024, 12, 31, 23), { dayOfYear: 366, daysInYear: 366, daysLeft: 0 }],
    [local(2026, 3, 1, 0), { dayOfYear: 60, daysInYear: 365, daysLeft: 305 }],
    [local(2000, 3, 1, 8), { dayOfYear: 61, daysInYear: 366, daysLeft: 305 }],
  ])('the day of the year of %s', (d, want) => {
    expect(dayFacts(d)).toMatchObject(want)
  })

  it.each([
    [4, 'night'],
    [5, 'morning'],
    [11, 'noon'],
    [13, 'afternoon'],
    [18, 'evening'],
    [22, 'night'],
  ] as const)('%i o’clock is %s', (hour, part) => {
    expect(dayPart(hour)).toBe(part)
  })
})

describe('the page and the command', () => {
  afterEach(() => vi.useRealTimers())

  it.each([
    ['en', 'Hello', 'Good morning', 'Monday, June 1, 2026', 'Week 23 · day 152 of 365 · 213 days left', 'Version 1.1.0'],
    ['vi', 'Xin chào', 'Chào buổi sáng', 'Thứ Hai, 1 tháng 6, 2026', 'Tuần 23 · ngày 152/365 · còn 213 ngày', 'Phiên bản 1.1.0'],
  ] as const)('greets in %s', async (lang, label, greeting, date, facts, version) => {
    vi.useFakeTimers({ toFake: ['Date'] })
    vi.setSystemTime(local(2026, 6, 1, 9))
    const p = await setUp(ID, '1.1.0', entry, lang)
    expect(p.view()?.label).toBe(label)
    const w = mount(p.view()!.component!)
    expect(w.get('[data-field="greeting"]').text()).toBe(greeting)
    expect(w.get('[data-field="date"]').text()).toBe(date)
    expect(w.get('[data-field="facts"]').text()).toBe(facts)
    expect(w.get('[data-field="version"]').text()).toBe(version)
    await p.command('greet')!.handler()
    expect(p.lastNotice()).toMatchObject({ title: greeting, message: date, pluginId: ID })
    w.unmount()
  })
})
