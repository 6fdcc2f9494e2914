import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { useNotificationStore } from '@/stores/notifications'
import { setBackend } from '@/native'

describe('notifications store', () => {
  beforeEach(() => setActivePinia(createPinia()))
  afterEach(() => {
    delete window.__ZELK_NATIVE__
    setBackend(null)
    vi.restoreAllMocks()
  })

  it('keeps the newest 100 notices, newest first', () => {
    const s = useNotificationStore()
    for (let i = 0; i < 101; i++) s.push({ type: 'info', title: `n${i}` }, { native: false })
    expect(s.notifications).toHaveLength(100)
    expect(s.notifications[0]!.title).toBe('n100')
    expect(s.notifications.at(-1)!.title).toBe('n1')
    expect(new Set(s.notifications.map((n) => n.id)).size).toBe(100)
  })

  it('marks everything read when the panel opens, and nothing when it closes', () => {
    const s = useNotificationStore()
    s.push({ type: 'info', title: 'a' }, { native: false })
    s.push({ type: 'info', title: 'b' }, { native: false })
    expect(s.unreadCount).toBe(2)
    s.togglePanel()
    expect(s.unreadCount).toBe(0)
    s.push({ type: 'info', title: 'c' }, { native: false })
    s.togglePanel()
    expect(s.panelOpen).toBe(false)
    expect(s.unreadCount).toBe(1)
  })

  it('removes by id and by plugin', () => {
    const s = useNotificationStore()
    const a = s.push({ type: 'info', title: 'a', pluginId: 'com.zelk.tasks' }, { native: false })
    s.push({ type: 'info', title: 'b', pluginId: 'com.zelk.tasks' }, { native: false })
    s.push({ type: 'info', title: 'c' }, { native: false })
    expect(s.countByPlugin('com.zelk.tasks')).toBe(2)
    s.dismiss(a.id)
    expect(s.countByPlugin('com.zelk.tasks')).toBe(1)
    s.clearByPlugin('com.zelk.tasks')
    expect(s.notifications.map((n) => n.title)).toEqual(['c'])
  })

  const mirrors: { name: string; native: boolean; opt?: boolean; pluginId?: string; want: unknown[] }[] = [
    { name: 'in the desktop shell, with the plugin name', native: true, pluginId: 'com.zelk.tasks', want: [['send_notification', { payload: { title: 'Due · tasks', body: 'soon' } }]] },
    { name: 'in the desktop shell, without plugin', native: true, want: [['send_notification', { payload: { title: 'Due', body: 'soon' } }]] },
    { name: 'not when the caller says so', native: true, opt: false, want: [] },
    { name: 'never in a plain browser', native: false, want: [] },
  ]
  it.each(mirrors)('mirrors to the desktop $name', async (c) => {
    if (c.native) window.__ZELK_NATIVE__ = { version: 1 }
    const calls: unknown[] = []
    setBackend({ invoke: async (cmd, args) => void calls.push([cmd, args]) })
    const s = useNotificationStore()
    s.push({ type: 'task', title: 'Due', message: 'soon', pluginId: c.pluginId }, c.opt === undefined ? {} : { native: c.opt })
    await new Promise((r) => setTimeout(r, 0))
    expect(calls).toEqual(c.want)
  })

  it('keeps the notice when the desktop mirror fails', async () => {
    window.__ZELK_NATIVE__ = { version: 1 }
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    setBackend({ invoke: async () => Promise.reject('Command send_notification not found') })
    const s = useNotificationStore()
    s.push({ type: 'info', title: 'x' })
    await new Promise((r) => setTimeout(r, 0))
    expect(s.notifications).toHaveLength(1)
    expect(warn).toHaveBeenCalledWith('[NotificationStore] send_notification failed:', 'Command send_notification not found')
  })
})
