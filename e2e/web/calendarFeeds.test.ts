// Subscribed calendars and .ics files in Chromium on the browser mock (its
// feed download answers from a table in local storage): a webcal URL checked
// and added, its events read-only in its colour and copied to the user's own
// calendar, a private address refused, a holiday country without network
// showing the error, and the same .ics file imported twice adding nothing.
import { describe, it, expect, beforeAll, afterAll } from 'vitest'
import { loadFresh, openSession, screenshot, type Session } from './browser'

let s: Session
const FEED_URL = 'https://feeds.example.com/team.ics'
const FEED = [
  'BEGIN:VCALENDAR', 'VERSION:2.0', 'PRODID:-//Peer//EN',
  'BEGIN:VEVENT', 'UID:standup@peer', 'DTSTART;TZID=Europe/Berlin:20240312T090000', 'DTEND;TZID=Europe/Berlin:20240312T093000', 'SUMMARY:Team standup', 'LOCATION:Room 2', 'END:VEVENT',
  'BEGIN:VEVENT', 'UID:offsite@peer', 'DTSTART;VALUE=DATE:20240320', 'DTEND;VALUE=DATE:20240322', 'SUMMARY:Offsite', 'END:VEVENT',
  'END:VCALENDAR',
].join('\r\n')
const FILE = [
  'BEGIN:VCALENDAR', 'VERSION:2.0',
  'BEGIN:VEVENT', 'UID:dentist@other', 'DTSTART:20240314T020000Z', 'DTEND:20240314T030000Z', 'SUMMARY:Dentist', 'END:VEVENT',
  'BEGIN:VEVENT', 'UID:weekly@other', 'DTSTART:20240311T010000Z', 'DTEND:20240311T020000Z', 'RRULE:FREQ=WEEKLY;COUNT=3', 'SUMMARY:Yoga', 'END:VEVENT',
  'END:VCALENDAR',
].join('\r\n')

beforeAll(async () => {
  s = await openSession({ backend: 'mock' })
  await s.page.clock.setFixedTime(new Date(2024, 2, 13, 12, 0))
  await s.page.goto(`${s.server.url}/index.html#/onboarding`)
  await s.page.evaluate(
    ([url, body]) => {
      localStorage.setItem('zelk:onboarding-done', '1')
      localStorage.setItem('zelk:locale', 'en')
      localStorage.setItem('zelk-mock:ics-feeds', JSON.stringify({ [url!]: { body, etag: '"v1"' } }))
    },
    [FEED_URL, FEED],
  )
  await loadFresh(s.page, `${s.server.url}/index.html#/calendar`)
  await s.page.locator('.cal__month').waitFor({ timeout: 90000 })
})
afterAll(async () => s?.close())

describe('subscribed calendars and .ics files', { timeout: 90000 }, () => {
  it('checks a webcal URL, adds it, and shows its events read-only in its colour', async () => {
    const p = s.page
    await p.locator('[data-action="calendars"]').click()
    const dialog = p.getByRole('dialog', { name: 'Subscribed calendars' })
    await dialog.getByText('No subscribed calendars yet.').waitFor()
    await dialog.locator('[data-action="start-add"]').click()
    await dialog.locator('input[data-field="url"]').fill('webcal://feeds.example.com/team.ics')
    await dialog.locator('input[data-field="name"]').fill('Team')
    // Swatches are named by their place: the third is #be185d.
    await dialog.getByRole('radio', { name: 'Color 3', exact: true }).click()
    await dialog.locator('[data-action="check"]').click()
    await dialog.getByText('Found 2 events.').waitFor()
    await dialog.locator('[data-action="add"]').click()
    await dialog.locator('.csd__row', { hasText: 'Team' }).getByText('2 events', { exact: false }).waitFor()
    expect(await dialog.locator('.csd__row').textContent()).toContain('feeds.example.com/team.ics')
    await screenshot(p, 'calendar-feeds-dialog-light')
    await p.keyboard.press('Escape')
    await expect.poll(() => dialog.count()).toBe(0)

    const chip = p.locator('[data-day="2024-03-12"] .cal__chip', { hasText: 'Team standup' })
    await chip.waitFor()
    expect(await chip.evaluate((el) => getComputedStyle(el).getPropertyValue('--chip').trim())).toBe('#be185d')
    await p.locator('[data-day="2024-03-21"] .cal__chip', { hasText: 'Offsite' }).waitFor()
    await chip.click()
    await p.getByText('Read-only — edit it in the original calendar app.').waitFor()
    expect(await p.locator('.ced').textContent()).toContain('From calendar: Team')
    expect(await p.locator('.cal-editor__title').count()).toBe(0)
  })

  it('copies a feed event to my calendar as an editable event', async () => {
    const p = s.page
    await p.getByRole('button', { name: 'Copy to my calendar' }).click()
    await expect.poll(() => p.locator('.cal-editor__title').inputValue()).toBe('Team standup')
    expect(await p.locator('[data-day="2024-03-12"] .cal__chip', { hasText: 'Team standup' }).count()).toBe(2)
  })

  it('refuses a private address with the program’s text', async () => {
    const p = s.page
    await p.locator('[data-action="calendars"]').click()
    const dialog = p.getByRole('dialog', { name: 'Subscribed calendars' })
    await dialog.locator('[data-action="start-add"]').click()
    await dialog.locator('input[data-field="url"]').fill('http://127.0.0.1:8080/cal.ics')
    await dialog.locator('[data-action="check"]').click()
    await dialog.getByText('local / private addresses are not allowed').waitFor()
    expect(await dialog.locator('[data-action="add"]').isDisabled()).toBe(true)
    await dialog.locator('input[data-field="url"]').press('Escape')
    await p.keyboard.press('Escape')
  })

  it('shows the network error of a holiday country, not a spinner', async () => {
    const p = s.page
    await p.evaluate(() => (location.hash = '#/settings?tab=calendar-settings'))
    const page = p.locator('[data-tab="calendar-settings"]')
    await page.locator('select[data-field="holiday"]').waitFor({ timeout: 20000 })
    await page.locator('select[data-field="holiday"]').selectOption('VN')
    await expect.poll(() => page.locator('[data-field="holiday-status"]').textContent(), { timeout: 15000 }).toContain('Network error')
  })

  it('imports the same .ics file twice, adding nothing the second time', async () => {
    const p = s.page
    const page = p.locator('[data-tab="calendar-settings"]')
    const file = { name: 'other.ics', mimeType: 'text/calendar', buffer: Buffer.from(FILE) }
    await page.locator('input[data-field="ics-file"]').setInputFiles(file)
    await expect.poll(() => page.locator('[data-field="import-result"]').textContent(), { timeout: 15000 }).toContain('Imported 2 events')
    await page.locator('input[data-field="ics-file"]').setInputFiles(file)
    await expect.poll(() => page.locator('[data-field="import-result"]').textContent(), { timeout: 15000 }).toContain('Imported 0 events, skipped 2 duplicates')
    await screenshot(p, 'calendar-settings-light')
    await p.evaluate(() => document.documentElement.classList.add('dark'))
    await screenshot(p, 'calendar-settings-dark')

    await p.evaluate(() => (location.hash = '#/calendar'))
    await p.locator('[data-day="2024-03-14"] .cal__chip', { hasText: 'Dentist' }).waitFor({ timeout: 90000 })
    expect(await p.locator('.cal__chip', { hasText: 'Yoga' }).count()).toBe(3)
    await p.locator('[data-action="calendars"]').click()
    await p.getByRole('dialog', { name: 'Subscribed calendars' }).locator('.csd__row').first().waitFor()
    await screenshot(p, 'calendar-feeds-dialog-dark')
  })

  it('raises no page errors beyond the refused downloads it provoked', () => {
    expect(s.errors.filter((e) => !/fetch_ics|blocked_address|feeds are not downloaded/.test(e))).toEqual([])
  })
})
