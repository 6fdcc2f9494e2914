// The Today page in Chromium against the native commands, in New York on the day the
// clocks go forward (10 March 2024 has 23 hours): the day's events end at
// the next local midnight, and the overdue task, the due card, the birthday
// and the journal page seeded through the features' services are listed.
import { describe, it, expect, beforeAll, afterAll } from 'vitest'
import { loadFresh, markOnboarded, openSession, screenshot, type Session } from './browser'

let s: Session
type Win = Window & { __zelk_plugin_services?: Map<string, unknown> }
const SERVICES = ['calendar', 'tasks', 'kanban', 'contacts', 'journal', 'notes']

interface Services {
  calendar: { createEvent(e: Record<string, unknown>): Promise<unknown> }
  tasks: { createTask(t: { title: string; dueDate: string }): Promise<unknown> }
  kanban: {
    createBoard(name: string): Promise<{ id: string }>
    getColumns(board: string): Promise<{ id: string }[]>
    createCard(column: string, title: string): Promise<{ id: string }>
    updateCard(id: string, patch: { dueDate: string }): Promise<void>
  }
  contacts: { createContact(c: Record<string, unknown>): Promise<unknown> }
  journal: { upsertEntry(date: string, content: string, mood: string): Promise<unknown> }
  notes: {
    createNote(n: { title: string }): Promise<{ id: string }>
    updateNote(id: string, fields: { isPinned: boolean }): Promise<void>
  }
}

beforeAll(async () => {
  s = await openSession({ timezoneId: 'America/New_York' })
  await s.page.clock.setFixedTime(new Date('2024-03-10T16:00:00Z')) // 12:00 in New York
  await markOnboarded(s)
  // The kanban services start with the board's store, which its screen loads.
  await loadFresh(s.page, `${s.server.url}/index.html#/kanban`)
  await s.page.waitForFunction((names) => names.every((n) => (window as Win).__zelk_plugin_services?.get(n)), SERVICES, { timeout: 90_000 })
  await s.page.evaluate(async () => {
    const get = <K extends keyof Services>(k: K) => (window as Win).__zelk_plugin_services!.get(k) as Services[K]
    const ev = (title: string, startAt: string, endAt: string) => get('calendar').createEvent({ title, startAt, endAt, allDay: 0 })
    await ev('Breakfast', '2024-03-10T13:00:00.000Z', '2024-03-10T14:00:00.000Z') // 09:00 EDT
    await ev('Late call', '2024-03-11T03:30:00.000Z', '2024-03-11T03:45:00.000Z') // 23:30 EDT
    await ev('Tomorrow early', '2024-03-11T04:30:00.000Z', '2024-03-11T05:00:00.000Z') // 00:30 EDT on the 11th
    await get('tasks').createTask({ title: 'Overdue report', dueDate: '2024-03-08' })
    const board = await get('kanban').createBoard('Launch')
    const [todo] = await get('kanban').getColumns(board.id)
    const card = await get('kanban').createCard(todo!.id, 'Poster')
    await get('kanban').updateCard(card.id, { dueDate: '2024-03-10' })
    await get('contacts').createContact({ firstName: 'An', lastName: 'Nguyễn', birthday: '--03-10' })
    await get('journal').upsertEntry('2024-03-10', '<p>Trời   đẹp</p>', 'great')
    const note = await get('notes').createNote({ title: 'Ghim sáng nay' })
    await get('notes').updateNote(note.id, { isPinned: true })
  })
  await loadFresh(s.page, `${s.server.url}/index.html#/today`)
  await s.page.locator('.today__greeting').waitFor({ timeout: 60_000 })
})
afterAll(async () => s?.close())

const card = (heading: string) => s.page.locator('.today__card').filter({ has: s.page.locator('h2', { hasText: heading }) })

describe('today', () => {
  it("lists the day's events up to the next local midnight on a 23-hour day", async () => {
    const p = s.page
    const events = card('Calendar')
    // The day's events come from the occurrence cache, which the calendar
    // fills once it has started: the page reads it again each time it is shown.
    await expect
      .poll(
        async () => {
          if (await events.locator('.today__row', { hasText: 'Late call' }).count()) return true
          await p.evaluate(() => (location.hash = '#/calendar'))
          await p.locator('.cal__month').waitFor({ timeout: 20_000 })
          await p.evaluate(() => (location.hash = '#/today'))
          await p.locator('.today__greeting').waitFor()
          return false
        },
        { timeout: 25_000, interval: 500 },
      )
      .toBe(true)
    expect(await events.locator('.today__row').allTextContents()).toEqual([expect.stringContaining('Breakfast'), expect.stringContaining('Late call')])
  })

  it('shows the overdue task, the due card, the birthday and the journal page', async () => {
    await card('Tasks').locator('.today__row', { hasText: 'Overdue report' }).waitFor({ timeout: 30_000 })
    await card('Cards').locator('.today__row', { hasText: 'Poster' }).waitFor()
    await card('Birthdays').locator('.today__row', { hasText: 'Nguyễn An' }).waitFor()
    // The journal starts when the page is idle; the card fills in once it has.
    const journal = s.page.locator('[data-card="journal"] .today__row')
    await journal.filter({ hasText: 'Trời đẹp' }).waitFor({ timeout: 60_000 })
    expect(await journal.textContent()).toContain('😄')
    await screenshot(s.page, 'today-dst-light')
  })

  it('marks a task done from its circle, which then counts among the tasks done today', async () => {
    const tasks = card('Tasks')
    const tick = tasks.getByRole('button', { name: 'Mark "Overdue report" as done' })
    await tick.waitFor({ timeout: 30_000 })
    await tick.click()
    await tasks.locator('.today__row', { hasText: 'Overdue report' }).waitFor({ state: 'detached', timeout: 30_000 })
    await expect.poll(() => s.page.locator('[data-testid="today-done"]').textContent(), { timeout: 30_000 }).toBe('Done today: 1')
    expect(await s.page.locator('.today__counters').textContent()).not.toContain('Overdue')
  })

  it('opens today in the journal from its card', async () => {
    await s.page.locator('[data-card="journal"] .today__row').click()
    await s.page.waitForFunction(() => (document.querySelector('textarea[name="journalText"]') as HTMLTextAreaElement | null)?.value.includes('Trời'), null, { timeout: 30_000 })
  })

  // Each row opens its own item, not just the feature's screen.
  const opens: { name: string; heading: string; row: string; hash: string; opened: string }[] = [
    { name: 'the due card on its board', heading: 'Cards', row: 'Poster', hash: '#/kanban', opened: '[data-testid="kb-card-title"]' },
    { name: "the birthday's contact", heading: 'Birthdays', row: 'Nguyễn An', hash: '#/contacts', opened: '.ctd-name' },
    { name: 'the pinned note selected', heading: 'Pinned notes', row: 'Ghim sáng nay', hash: '#/notes', opened: '[data-testid="note-title"]' },
  ]
  it.each(opens)('opens $name', async (c) => {
    const p = s.page
    await p.evaluate(() => (location.hash = '#/today'))
    const row = card(c.heading).locator('.today__row', { hasText: c.row })
    await row.waitFor({ timeout: 30_000 })
    await row.click()
    await p.waitForFunction((h) => location.hash.startsWith(h), c.hash)
    const shown = (css: string) => {
      const el = document.querySelector(css)
      return el instanceof HTMLInputElement ? el.value : (el?.textContent ?? '')
    }
    await expect.poll(() => p.evaluate(shown, c.opened), { timeout: 20_000 }).toContain(c.row)
  })

  it("lists the day's birthday in the calendar under its own heading, the due card under the due one", async () => {
    const p = s.page
    await p.evaluate(() => (location.hash = '#/calendar'))
    await p.locator('.cal__cell[data-day="2024-03-10"]').click({ position: { x: 4, y: 4 }, timeout: 60_000 })
    const section = (id: string) => p.locator(`.cal__day-list[data-section="${id}"]`)
    await section('birthdays').waitFor({ timeout: 30_000 })
    expect((await p.locator('.cal__due-head').allTextContents()).map((h) => h.trim())).toEqual(['Due tasks & cards', 'Birthdays'])
    expect((await section('birthdays').locator('.cal__day-item').allTextContents()).map((r) => r.replace(/\s+/g, ' ').trim())).toEqual(["Nguyễn An's birthday"])
    expect((await section('due').locator('.cal__day-item').allTextContents()).map((r) => r.replace(/\s+/g, ' ').trim())).toEqual([expect.stringMatching(/^Kanban card:\s*Poster/)])
    await screenshot(p, 'calendar-day-birthdays')
  })

  it('raises no page errors', () => expect(s.errors).toEqual([]))
})
