// The custom repeat form: how it opens from a rule, what it refuses, the rule it builds.
import { describe, it, expect } from 'vitest'
import { customRepeatFrom, customRepeatProblem, customRepeatRule, type CustomRepeat } from '@/plugins-builtin/calendar/engine/presets'

const START = '2024-03-13' // a Wednesday

describe('custom repeat form', () => {
  it.each([
    ['no rule: weekly on the start weekday, never ending, 10 ready', null, { interval: 1, unit: 'WEEKLY', weekdays: [3], ends: 'never', until: START, count: 10 }],
    ['every 2 weeks on Mon and Fri, 5 times', 'FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,FR;COUNT=5', { interval: 2, unit: 'WEEKLY', weekdays: [1, 5], ends: 'after', until: START, count: 5 }],
    ['monthly until a date-only end', 'FREQ=MONTHLY;BYMONTHDAY=13;UNTIL=20241231', { interval: 1, unit: 'MONTHLY', weekdays: [3], ends: 'on', until: '2024-12-31', count: 10 }],
    ['an instant UNTIL reads as its date', 'FREQ=DAILY;INTERVAL=3;UNTIL=20240401T000000Z', { interval: 3, unit: 'DAILY', weekdays: [3], ends: 'on', until: '2024-04-01', count: 10 }],
    ['a lunar rule opens as a plain weekly form', 'FREQ=YEARLY;X-ZELK-LUNAR=1', { interval: 1, unit: 'WEEKLY', weekdays: [3], ends: 'never', until: START, count: 10 }],
  ])('opens %s', (_name, rule, want) => {
    expect(customRepeatFrom(rule, START)).toEqual(want)
  })

  const form = (over: Partial<CustomRepeat>): CustomRepeat => ({ ...customRepeatFrom(null, START), ...over })

  it.each([
    ['weeks list the days Monday first', form({ weekdays: [0, 3, 1] }), 'FREQ=WEEKLY;BYDAY=MO,WE,SU'],
    ['months repeat on the start day', form({ unit: 'MONTHLY', interval: 2 }), 'FREQ=MONTHLY;INTERVAL=2;BYMONTHDAY=13'],
    ['years with a count', form({ unit: 'YEARLY', ends: 'after', count: 3 }), 'FREQ=YEARLY;COUNT=3'],
    ['an end date is stored date-only', form({ unit: 'DAILY', ends: 'on', until: '2024-03-13' }), 'FREQ=DAILY;UNTIL=20240313'],
  ])('builds %s', (_name, f, want) => {
    expect(customRepeatRule(f, START)).toBe(want)
  })

  it.each([
    ['interval 0', form({ interval: 0 }), 'interval'],
    ['interval 1000', form({ interval: 1000 }), 'interval'],
    ['a fractional interval', form({ interval: 1.5 }), 'interval'],
    ['weeks without a day', form({ weekdays: [] }), 'weekdays'],
    ['days without a weekday are fine', form({ unit: 'DAILY', weekdays: [] }), ''],
    ['an end before the start', form({ ends: 'on', until: '2024-03-12' }), 'until'],
    ['an empty end date', form({ ends: 'on', until: '' }), 'until'],
    ['a count of 0', form({ ends: 'after', count: 0 }), 'count'],
  ])('refuses %s', (_name, f, problem) => {
    expect(customRepeatProblem(f, START)).toBe(problem)
    if (problem) expect(customRepeatRule(f, START)).toBeNull()
  })
})
