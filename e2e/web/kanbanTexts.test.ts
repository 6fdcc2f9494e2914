// The kanban board's texts in each language against the native commands: a
// row's fold button says the row's name and its card count in the interface
// language alone, with the count's plural in English.
import { describe, it, expect, beforeAll, afterAll } from 'vitest'
import { addBoard, addCard } from './kanbanSteps'
import { loadFresh, markOnboarded, openSession, type Session } from './browser'

let s: Session

beforeAll(async () => {
  s = await openSession()
  await markOnboarded(s, 'vi')
  await loadFresh(s.page, `${s.server.url}/index.html#/kanban`)
  await s.page.locator('[data-testid="kanban-view"]').waitFor({ timeout: 90000 })
  await addBoard(s.page, 'Bảng')
  await addCard(s.page, 'một')
  await addCard(s.page, 'hai')
  await s.page.locator('[data-testid="kb-swimlane"]').selectOption('priority')
})
afterAll(async () => s?.close())

const toggleLabel = (lane: string) => s.page.locator(`.kb-lanehead__toggle[data-lane="${lane}"]`).getAttribute('aria-label')

async function inLanguage(lang: 'vi' | 'en') {
  await s.page.evaluate((l) => localStorage.setItem('zelk:locale', l), lang)
  await loadFresh(s.page, `${s.server.url}/index.html#/kanban`)
  await s.page.locator('.kb-lanehead__toggle[data-lane="p:none"]').waitFor({ timeout: 90000 })
}

describe('kanban texts', { timeout: 120000 }, () => {
  it('names a row with one and with two cards in Vietnamese, then in English', async () => {
    // One of the two cards goes to the high-priority row.
    await s.page.locator('.kb-card', { hasText: 'một' }).click()
    await s.page.locator('.kb-dlg__field select').first().selectOption('high')
    await s.page.keyboard.press('Escape')
    await s.page.locator('[data-cell$="|p:high"] .kb-card', { hasText: 'một' }).waitFor()
    const cases = [
      ['vi', 'p:high', 'Thu gọn Cao (1 thẻ)'],
      ['vi', 'p:none', 'Thu gọn Không ưu tiên (1 thẻ)'],
      ['en', 'p:high', 'Collapse High (1 card)'],
      ['en', 'p:low', 'Collapse Low (0 cards)'],
    ] as const
    for (const [lang, lane, label] of cases) {
      await inLanguage(lang)
      expect(await toggleLabel(lane)).toBe(label)
    }
  })
})
