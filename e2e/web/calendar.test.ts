// The calendar in Chromium against the native commands: the month range it loads,
// quick add, the scope question of a recurring event asked once, a drag in
// the week view snapped to 15 minutes, an Alt+Down nudge saved when Alt is
// let go, and both themes.
import { describe, it, expect, beforeAll, afterAll } from 'vitest'
import { loadFresh, openSession, screenshot, type Session } from './browser'

let s: Session

beforeAll(async () => {
  s = await openSession()
  await s.page.clock.setFixedTime(new Date(2024, 2, 13, 12, 0))
  await s.page.goto(`${s.server.url}/index.html#/onboarding`)
  await s.page.evaluate(() => {
    localStorage.setItem('zelk:onboarding-done', '1')
    localStorage.setItem('zelk:locale', 'en')
    localStorage.setItem('plugin.com.zelk.calendar.firstDayOfWeek', '"monday"')
  })
  await loadFresh(s.page, `${s.server.url}/index.html#/calendar`)
  await s.page.locator('.cal__month').waitFor()
})
afterAll(async () => s?.close())

describe('calendar', () => {
  it('shows March 2024 from Monday 26 February with lunar labels', async () => {
    const p = s.page
    await p.locator('.cal__title').filter({ hasText: 'March 2024' }).waitFor()
    const first = await p.locator('.cal__cell').first().getAttribute('data-day')
    const last = await p.locator('.cal__cell').last().getAttribute('data-day')
    expect([first, last]).toEqual(['2024-02-26', '2024-04-07'])
    expect(await p.locator('[data-day="2024-03-10"] .cal__lunar').textContent()).toBe('1/2')
  })

  it('creates "Team meeting fri 9am-10am" on Friday 09:00–10:00 by quick add', async () => {
    const p = s.page
    await p.locator('.cal__quick-input').fill('Team meeting fri 9am-10am')
    await expect.poll(() => p.locator('.cal__quick-preview').textContent()).toContain('Team meeting')
    await p.locator('.cal__quick-input').press('Enter')
    await p.locator('[data-day="2024-03-15"] .cal__chip').filter({ hasText: 'Team meeting' }).waitFor()
    expect(await p.locator('.cal__quick-input').inputValue()).toBe('')
    expect(await p.locator('.cal-editor__title').inputValue()).toBe('Team meeting')
  })

  it('asks the scope of a recurring title edit once and reuses "This event" for the location', async () => {
    const p = s.page
    await p.locator('.cal-editor select').nth(1).selectOption({ index: 2 }) // weekly on Friday
    await p.locator('[data-day="2024-03-22"] .cal__chip').filter({ hasText: 'Team meeting' }).waitFor()
    await p.locator('[data-day="2024-03-22"] .cal__chip').filter({ hasText: 'Team meeting' }).click()
    await p.locator('.cal-editor__title').fill('Team sync')
    await p.locator('.cal-editor__title').blur()
    await p.locator('[data-scope="this"]').click()
    await p.locator('[data-day="2024-03-22"] .cal__chip').filter({ hasText: 'Team sync' }).waitFor()
    await p.locator('.cal-field input').last().fill('Room 4')
    await p.locator('.cal-field input').last().blur()
    await p.waitForTimeout(300)
    expect(await p.locator('[data-scope]').count()).toBe(0)
    await p.locator('[data-day="2024-03-29"] .cal__chip').filter({ hasText: 'Team meeting' }).click()
    expect(await p.locator('.cal-field input').last().inputValue()).toBe('')
    await p.locator('[data-day="2024-03-22"] .cal__chip').filter({ hasText: 'Team sync' }).click()
    expect(await p.locator('.cal-field input').last().inputValue()).toBe('Room 4')
    await screenshot(p, 'calendar-month-light')
  })

  it('snaps a 7-minute drag in the week view to 15 minutes and saves it', async () => {
    const p = s.page
    await p.locator('[data-day="2024-03-15"]').click()
    await p.keyboard.press('w')
    const block = p.locator('.tg__block').filter({ hasText: 'Team meeting' }).first()
    await block.waitFor()
    await block.scrollIntoViewIfNeeded()
    const box = (await block.boundingBox())!
    const perMinute = 48 / 60
    await p.mouse.move(box.x + 10, box.y + 10)
    await p.mouse.down()
    await p.mouse.move(box.x + 10, box.y + 10 + 3 * perMinute, { steps: 3 })
    await p.mouse.move(box.x + 10, box.y + 10 + 10 * perMinute, { steps: 3 })
    await p.mouse.up()
    await p.locator('[data-scope="this"]').click()
    await p.locator('.tg__block').filter({ hasText: '9:15' }).waitFor()
    await p.locator('.tg__block').filter({ hasText: '9:15' }).click()
    expect(await p.locator('.cal-field input[type="datetime-local"]').first().inputValue()).toBe('2024-03-15T09:15')
    await screenshot(p, 'calendar-week-light')
  })

  it('nudges a focused block with Alt+Down, announces it and saves when Alt is let go', async () => {
    const p = s.page
    await p.locator('.tg__block').filter({ hasText: '9:15' }).focus()
    await p.keyboard.down('Alt')
    await p.keyboard.press('ArrowDown')
    await p.keyboard.press('ArrowDown')
    await expect.poll(() => p.locator('[data-testid="tg-announce"]').textContent()).toContain('9:45')
    expect(await p.locator('.tg__ghost').textContent()).toContain('9:45')
    await p.keyboard.up('Alt')
    // The occurrence open in the editor was answered "this one" at the drag: the scope holds, nothing is asked again.
    await p.locator('.tg__block').filter({ hasText: '9:45' }).waitFor()
    expect(await p.locator('[data-scope="this"]').count()).toBe(0)
    await p.locator('.tg__block').filter({ hasText: '9:45' }).click()
    expect(await p.locator('.cal-field input[type="datetime-local"]').first().inputValue()).toBe('2024-03-15T09:45')
  })

  it('looks right in the dark theme', async () => {
    const p = s.page
    await p.evaluate(() => document.documentElement.classList.add('dark'))
    await p.keyboard.press('m')
    await p.locator('.cal__month').waitFor()
    await screenshot(p, 'calendar-month-dark')
  })

  it('shows the Today page with the lunar date and the day\'s events', async () => {
    const p = s.page
    await p.evaluate(() => document.documentElement.classList.remove('dark'))
    await p.goto(`${s.server.url}/index.html#/today`)
    await p.locator('.today__greeting').waitFor()
    expect(await p.locator('.today__lunar').textContent()).toContain('Lunar 4/2 · Giáp Thìn')
    await screenshot(p, 'today-light')
    await p.evaluate(() => document.documentElement.classList.add('dark'))
    await screenshot(p, 'today-dark')
  })

  it('raises no page errors', () => expect(s.errors).toEqual([]))
})
