// Item links in Chromium against the native commands: the picker of a note
// finds tasks by text with "%" taken literally and without their marks, is worked from the keyboard
// (arrow keys and Enter) and narrows to one type by its chip; the link is
// stored for both ends, survives a reload and is removed by its cross.
import { describe, it, expect, beforeAll, afterAll } from 'vitest'
import { loadFresh, markOnboarded, openSession, screenshot, seedRows, type Session } from './browser'

let s: Session
type Win = Window & { __zelk_plugin_services?: Map<string, unknown> }

beforeAll(async () => {
  s = await openSession()
  s.page.setDefaultTimeout(10_000)
  await markOnboarded(s)
  const p = s.page
  await loadFresh(p, `${s.server.url}/index.html#/notes`)
  await p.waitForFunction(() => (window as Win).__zelk_plugin_services?.get('notes'), null, { timeout: 90_000 })
  const id = await p.evaluate(async () => {
    const svc = (window as Win).__zelk_plugin_services!.get('notes') as { createNote(i: { title: string }): Promise<{ id: string }> }
    return (await svc.createNote({ title: 'Họp ngân sách' })).id
  })
  // Tasks written through the program's own command once the tasks feature has made its table.
  const insert = "INSERT INTO tasks (id, title) VALUES ('t-pct', 'Giảm 50% phí'), ('t-500', 'Giảm 500 phí'), ('t-x', 'Giảm 5x0 phí')"
  for (let tries = 0; (await seedRows(s, 'com.zelk.tasks', insert).catch(() => 0)) !== 3; tries++) {
    if (tries > 120) throw new Error('the tasks table never appeared')
    await p.waitForTimeout(500)
  }
  await loadFresh(p, `${s.server.url}/index.html#/notes`)
  await p.locator(`[data-note-id="${id}"]`).click()
  await p.locator('[data-testid="note-title"]').waitFor()
})
afterAll(async () => s?.close())

const picker = () => s.page.getByRole('dialog', { name: 'Add link' })
const hits = () => picker().locator('.lp__hit .lp__title').allTextContents()
const linked = () => s.page.locator('.nd__links .li__title').allTextContents()

describe('item links', () => {
  it('finds "50%" literally, and a single type’s chip narrows the results', async () => {
    const p = s.page
    await p.locator('.nd__links .li__add').click()
    await picker().locator('input[type="search"]').fill('50%')
    await expect.poll(hits).toEqual(['Giảm 50% phí'])
    await picker().locator('input[type="search"]').fill('Giảm')
    await expect.poll(async () => (await hits()).sort()).toEqual(['Giảm 50% phí', 'Giảm 500 phí', 'Giảm 5x0 phí'])
    await picker().locator('.lp__chip', { hasText: 'Note' }).click()
    await expect.poll(hits).toEqual([])
    expect(await picker().locator('.lp__empty').textContent()).toBe('No items found.')
    await picker().locator('.lp__chip', { hasText: 'Tasks' }).click()
    await expect.poll(async () => (await hits()).length).toBe(3)
  })

  it('finds the tasks typed without their Vietnamese marks, as the global search does', async () => {
    await picker().locator('input[type="search"]').fill('giam')
    await expect.poll(async () => (await hits()).sort()).toEqual(['Giảm 50% phí', 'Giảm 500 phí', 'Giảm 5x0 phí'])
    await picker().locator('input[type="search"]').fill('Giảm')
  })

  it('picks the result marked with the arrow keys on Enter', async () => {
    const p = s.page
    const input = picker().locator('input[type="search"]')
    await input.focus()
    const all = await hits()
    await p.keyboard.press('ArrowDown')
    await expect.poll(() => picker().locator('[role="option"][aria-selected="true"] .lp__title').textContent()).toBe(all[1])
    await screenshot(p, 'web-link-picker')
    await p.keyboard.press('Enter')
    await picker().waitFor({ state: 'detached' })
    await expect.poll(linked).toEqual([all[1]])
  })

  it('holds the link for the task’s side too, keeps it over a reload and removes it with its cross', async () => {
    const p = s.page
    const title = (await linked())[0]!
    const taskId = { 'Giảm 50% phí': 't-pct', 'Giảm 500 phí': 't-500', 'Giảm 5x0 phí': 't-x' }[title]!
    const live = async () =>
      (await s.native!.call('db_query', {
        pluginId: 'com.zelk.links',
        sql: "SELECT a_type, b_type FROM entity_links WHERE deleted_at IS NULL AND ((a_type = 'task' AND a_id = ?) OR (b_type = 'task' AND b_id = ?))",
        params: [taskId, taskId],
      })) as { a_type: string; b_type: string }[]
    expect((await live()).map((r) => [r.a_type, r.b_type].sort())).toEqual([['note', 'task']])
    await p.reload()
    await p.locator('.nd__links .li__title', { hasText: title }).waitFor({ timeout: 60_000 })
    await p.getByRole('button', { name: `Unlink: ${title}` }).click()
    await expect.poll(linked).toEqual([])
    expect(await live()).toEqual([])
    await p.reload()
    await p.locator('.nd__links .li__add').waitFor({ timeout: 60_000 })
    expect(await linked()).toEqual([])
  })

  it('raises no page errors', () => expect(s.errors).toEqual([]))
})
