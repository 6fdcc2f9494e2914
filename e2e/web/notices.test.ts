// The shell's notices and its confirm dialog in Chromium against the native
// commands, in Vietnamese and in English, each after a fresh load of the
// program: the trash's dangerous confirm (warning icon, focus on cancel,
// Escape and the backdrop answering no), the toasts (four at most, a 5 s
// progress bar, the close button, several notices of one turn showing only
// the newest) and the notification panel opened from the bell (tabs with the
// unread count, groups by plugin, the action, dismiss, read all, clear all,
// the empty text, the backdrop, the focus handed back to the bell).
import { describe, it, expect, beforeAll, afterAll } from 'vitest'
import { loadFresh, markOnboarded, openSession, type Session } from './browser'

let s: Session

beforeAll(async () => {
  s = await openSession()
})
afterAll(async () => s?.close())

interface TaskSvc {
  createTask(input: { title: string }): Promise<{ id: string }>
  softDeleteTask(id: string): Promise<void>
}
type Notice = { type: string; title: string; message?: string; pluginId?: string; action?: { label: string; handler: () => void } }
type NoticeStore = { push(n: Notice, o?: { native?: boolean }): unknown }
type Win = Window & {
  __zelk_plugin_services?: Map<string, unknown>
  __actionRan?: boolean
}

const texts = {
  vi: {
    purgeTitle: 'Xoá vĩnh viễn?',
    purge: 'Xoá vĩnh viễn',
    cancel: 'Huỷ',
    close: 'Đóng',
    bell: 'Thông báo',
    all: 'Tất cả',
    unread: 'Chưa đọc',
    groups: ['Chung', 'Công việc', 'Wordcount'],
    justNow: 'vừa xong',
    readAll: 'Đọc hết',
    markAll: 'Đánh dấu tất cả là đã đọc',
    clearAll: 'Xoá tất cả',
    dismiss: 'Bỏ qua',
    empty: 'Không có thông báo',
  },
  en: {
    purgeTitle: 'Delete permanently?',
    purge: 'Delete permanently',
    cancel: 'Cancel',
    close: 'Close',
    bell: 'Notifications',
    all: 'All',
    unread: 'Unread',
    groups: ['General', 'Tasks', 'Wordcount'],
    justNow: 'just now',
    readAll: 'Read all',
    markAll: 'Mark all as read',
    clearAll: 'Clear all',
    dismiss: 'Dismiss',
    empty: 'No notifications',
  },
}

/** Pushes notices into the shell's own notifications store; `sameTurn` pushes them all in one turn of the page. */
async function push(list: Notice[], sameTurn = false): Promise<void> {
  for (const batch of sameTurn ? [list] : list.map((n) => [n])) {
    await s.page.evaluate((notices) => {
      const app = (document.querySelector('#app') as unknown as { __vue_app__: { config: { globalProperties: { $pinia: { _s: Map<string, NoticeStore> } } } } }).__vue_app__
      const store = app.config.globalProperties.$pinia._s.get('notifications')!
      for (const n of notices) {
        const { withAction, ...rest } = n as Notice & { withAction?: string }
        store.push(withAction ? { ...rest, action: { label: withAction, handler: () => void ((window as Win).__actionRan = true) } } : rest, { native: false })
      }
    }, batch)
    // Each notice seen by the toasts before the next one comes.
    if (!sameTurn) await s.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r(null))))
  }
}

describe.each(['vi', 'en'] as const)('notices and the confirm dialog in %s', (lang) => {
  const tx = texts[lang]

  beforeAll(async () => {
    await markOnboarded(s, lang)
    await loadFresh(s.page, `${s.server.url}/index.html#/tasks`)
    await s.page.waitForFunction(() => (window as Win).__zelk_plugin_services?.get('tasks'), null, { timeout: 90_000 })
  }, 120_000)

  it('asks before a permanent deletion, with focus on cancel; Escape and the backdrop keep the row', async () => {
    const p = s.page
    await p.evaluate(async () => {
      const svc = (window as Win).__zelk_plugin_services!.get('tasks') as TaskSvc
      const t = await svc.createTask({ title: 'Giữ lại' })
      await svc.softDeleteTask(t.id)
    })
    await loadFresh(p, `${s.server.url}/index.html#/trash`)
    const row = p.locator('.trash__row', { hasText: 'Giữ lại' })
    await row.waitFor({ timeout: 60_000 })
    const dialog = p.locator('[role="alertdialog"]')
    for (const dismiss of ['Escape', 'backdrop'] as const) {
      await p.locator('button[name="emptyTrash"]').click()
      await dialog.waitFor()
      expect(await dialog.locator('.confirm-title').textContent()).toContain(tx.purgeTitle)
      expect(await dialog.locator('.confirm-icon--danger').count()).toBe(1)
      expect(await dialog.locator('.ui-dialog__close').count()).toBe(0)
      expect(await p.evaluate(() => document.activeElement?.textContent?.trim())).toBe(tx.cancel)
      expect(await dialog.locator('.confirm-ok').textContent()).toContain(tx.purge)
      expect(await dialog.locator('.confirm-ok').getAttribute('class')).toContain('ui-btn--danger')
      if (dismiss === 'Escape') await p.keyboard.press('Escape')
      else await p.mouse.click(5, 5)
      await dialog.waitFor({ state: 'detached' })
      expect(await row.count()).toBe(1)
    }
    await p.locator('button[name="emptyTrash"]').click()
    await dialog.locator('.confirm-ok').click()
    await row.waitFor({ state: 'detached' })
  }, 120_000)

  it('keeps the four newest toasts, each for 5 s, and shows only the newest of one turn', async () => {
    const p = s.page
    await push([1, 2, 3, 4, 5, 6].map((i) => ({ type: i % 2 ? 'success' : 'error', title: `Toast ${i}`, message: `Message ${i}` })))
    expect(await p.locator('.toast__title').allTextContents()).toEqual(['Toast 6', 'Toast 5', 'Toast 4', 'Toast 3'])
    expect(await p.locator('.toasts').getAttribute('aria-live')).toBe('polite')
    expect(await p.locator('.toast[role="alert"]').count()).toBe(4)
    expect(await p.locator('.toast__progress').first().evaluate((el) => getComputedStyle(el).animationDuration)).toBe('5s')
    await p.locator('.toast', { hasText: 'Toast 6' }).getByRole('button', { name: tx.close }).click()
    await p.locator('.toast', { hasText: 'Toast 5' }).click()
    expect(await p.locator('.toast__title').allTextContents()).toEqual(['Toast 4', 'Toast 3'])
    await p.locator('.toast').first().waitFor({ state: 'detached', timeout: 10_000 })
    expect(await p.locator('.toast').count()).toBe(0)

    await push(['A', 'B', 'C'].map((x) => ({ type: 'info', title: `Turn ${x}` })), true)
    await p.locator('.toast', { hasText: 'Turn C' }).waitFor()
    expect(await p.locator('.toast__title').allTextContents()).toEqual(['Turn C'])
  }, 60_000)

  it('lists every notice in the panel by plugin, runs an action, dismisses, reads and clears', async () => {
    const p = s.page
    await loadFresh(p, `${s.server.url}/index.html#/today`)
    const bell = p.locator(`.sb-bell[aria-label="${tx.bell}"]`)
    await bell.waitFor({ timeout: 60_000 })
    await push([
      { type: 'info', title: 'Chung một' },
      { type: 'task', title: 'Việc đến hạn', message: 'Nộp báo cáo', pluginId: 'com.zelk.tasks' },
      { type: 'warning', title: 'Đếm chữ', pluginId: 'org.example.wordcount', withAction: 'Mở' } as Notice,
    ])
    expect(await p.locator('.sb-bell .sb-badge').textContent()).toBe('3')
    await bell.focus()
    await p.keyboard.press('Enter')
    const panel = p.locator('.np')
    await panel.waitFor()
    // The panel takes the focus, and opening it reads everything.
    expect(await p.evaluate(() => document.activeElement?.classList.contains('np'))).toBe(true)
    expect(await p.locator('.np__dot').count()).toBe(0)
    expect(await p.locator('.sb-bell .sb-badge').count()).toBe(0)
    expect((await panel.getByRole('tab').allTextContents()).map((x) => x.trim())).toEqual([tx.all, `${tx.unread}0`])
    expect(await p.locator('.np__group-label').allTextContents()).toEqual([tx.groups[2], tx.groups[1], tx.groups[0]])
    expect(await p.locator('.np__time').first().textContent()).toBe(tx.justNow)
    expect(await p.locator('.np__row', { hasText: 'Việc đến hạn' }).locator('.np__icon').getAttribute('class')).toContain('notice--task')
    expect(await panel.getByRole('button', { name: tx.readAll }).count()).toBe(0)

    // A notice arriving while the panel is open stays unread until its row is chosen.
    await push([{ type: 'error', title: 'Lỗi mới' }])
    expect(await p.locator('.np__dot').count()).toBe(1)
    await panel.getByRole('tab', { name: tx.unread }).click()
    expect(await p.locator('.np__row-title').allTextContents()).toEqual(['Lỗi mới'])
    expect(await panel.getByRole('button', { name: tx.readAll }).getAttribute('title')).toBe(tx.markAll)
    const fresh = p.locator('.np__row', { hasText: 'Lỗi mới' })
    await fresh.focus()
    await p.keyboard.press('Enter')
    expect(await p.locator('.np__dot').count()).toBe(0)
    expect(await p.locator('.np__empty').textContent()).toBe(tx.empty)
    await panel.getByRole('tab', { name: tx.all }).click()

    await p.locator('.np__row', { hasText: 'Đếm chữ' }).getByRole('button', { name: 'Mở' }).click()
    expect(await p.evaluate(() => (window as Win).__actionRan)).toBe(true)
    expect(await p.locator('.np__row', { hasText: 'Đếm chữ' }).count()).toBe(0)
    await p.locator('.np__row', { hasText: 'Việc đến hạn' }).getByRole('button', { name: tx.dismiss }).click()
    expect(await p.locator('.np__row-title').allTextContents()).toEqual(['Lỗi mới', 'Chung một'])
    await push([{ type: 'sync', title: 'Đồng bộ xong' }])
    await panel.getByRole('button', { name: tx.readAll }).click()
    expect(await p.locator('.np__dot').count()).toBe(0)
    await panel.getByRole('button', { name: tx.clearAll }).click()
    expect(await p.locator('.np__empty').textContent()).toBe(tx.empty)
    expect(await panel.getByRole('button', { name: tx.clearAll }).count()).toBe(0)

    await p.mouse.click(1100, 40)
    await panel.waitFor({ state: 'detached' })
    expect(await p.evaluate(() => document.activeElement?.classList.contains('sb-bell'))).toBe(true)
  }, 120_000)
})
