// The custom repeat form in Chromium against the native commands: every 2 weeks on
// Monday and Wednesday, 3 times, from Wednesday 13 March 2024.
import { describe, it, expect, beforeAll, afterAll } from 'vitest'
import { loadFresh, markOnboarded, openSession, type Session } from './browser'

let s: Session

beforeAll(async () => {
  s = await openSession()
  await s.page.clock.setFixedTime(new Date(2024, 2, 13, 12, 0))
  await markOnboarded(s, 'en')
  await s.page.evaluate(() => localStorage.setItem('plugin.com.zelk.calendar.firstDayOfWeek', '"monday"'))
  await loadFresh(s.page, `${s.server.url}/index.html#/calendar`)
  await s.page.locator('.cal__month').waitFor({ timeout: 90_000 })
})
afterAll(async () => s?.close())

const daysWith = (title: string) =>
  s.page.evaluate((t) => [...document.querySelectorAll('.cal__cell')].filter((c) => [...c.querySelectorAll('.cal__chip')].some((e) => e.textContent?.includes(t))).map((c) => c.getAttribute('data-day')), title)

describe('custom repeat', () => {
  it('repeats every 2 weeks on Monday and Wednesday, 3 times', async () => {
    const p = s.page
    await p.locator('[data-day="2024-03-13"]').dblclick()
    await p.locator('.cal-editor__title').fill('Yoga')
    await p.locator('.cal-editor__title').blur()
    await p.locator('[data-day="2024-03-13"] .cal__chip', { hasText: 'Yoga' }).waitFor()
    await p.locator('.cal-editor select').nth(1).selectOption({ label: 'Custom…' })
    const form = p.locator('[data-testid="custom-repeat"]')
    await form.waitFor()
    // It opens as a weekly form on the event's own weekday.
    expect(await form.locator('[data-weekday="3"]').getAttribute('aria-pressed')).toBe('true')
    await form.locator('input[name="interval"]').fill('2')
    await form.locator('[data-weekday="1"]').click()
    await form.locator('input[name="ends"][value="after"]').check()
    await form.locator('input[name="count"]').fill('3')
    await p.locator('[data-action="apply-repeat"]').click()
    await form.waitFor({ state: 'detached' })
    await expect.poll(() => daysWith('Yoga')).toEqual(['2024-03-13', '2024-03-25', '2024-03-27'])
  })

  it('keeps the last weekday on and refuses an interval of 0', async () => {
    const p = s.page
    await p.locator('[data-day="2024-03-13"] .cal__chip', { hasText: 'Yoga' }).click()
    await p.locator('.cal-editor select').nth(1).selectOption({ label: 'Custom…' })
    const form = p.locator('[data-testid="custom-repeat"]')
    await form.waitFor()
    expect(await form.locator('input[name="interval"]').inputValue()).toBe('2')
    await form.locator('[data-weekday="1"]').click()
    await form.locator('[data-weekday="3"]').click()
    expect(await form.locator('[data-weekday="3"]').getAttribute('aria-pressed')).toBe('true')
    await form.locator('input[name="interval"]').fill('0')
    expect(await p.locator('[data-action="apply-repeat"]').isDisabled()).toBe(true)
    await p.keyboard.press('Escape')
    await form.waitFor({ state: 'detached' })
    expect(await daysWith('Yoga')).toEqual(['2024-03-13', '2024-03-25', '2024-03-27'])
  })

  it('raises no page errors', () => expect(s.errors).toEqual([]))
})
