import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { useNotificationStore } from '@/stores/notifications'
import { useAppLockStore } from '@/stores/appLock'
import { setBackend } from '@/native'
import { currentLanguage, installCatalogue, type Language } from '@/i18n'
import enTexts from '@/i18n/en'
import viTexts from '@/i18n/vi'
import { usePluginStore, type PluginRow } from '@/plugins/registry/store'
import { pluginGroupLabel } from '@/app/shell/noticeTypes'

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

  const mirror = (title: string) => [['send_notification', { payload: { title, body: 'soon' } }]]
  const locked = (title: string, body: string) => [['send_notification', { payload: { title, body } }]]
  const mirrors: { name: string; native: boolean; opt?: boolean; pluginId?: string; title?: string; lang?: Language; locked?: boolean; want: unknown[] }[] = [
    // The feature that sent it, by its name in the interface language, never by its id.
    { name: 'with a built-in feature\'s name in Vietnamese', native: true, pluginId: 'com.zelk.tasks', lang: 'vi', want: mirror('Due · Công việc') },
    { name: 'with a built-in feature\'s name in English', native: true, pluginId: 'com.zelk.tasks', lang: 'en', want: mirror('Due · Tasks') },
    { name: 'with an installed plugin\'s registry name', native: true, pluginId: 'com.acme.clock', want: mirror('Due · World Clock') },
    { name: 'without the name when the title is the name', native: true, pluginId: 'com.zelk.tasks', title: 'Tasks', lang: 'en', want: mirror('Tasks') },
    { name: 'without a name for the program\'s own notices', native: true, pluginId: 'system', want: mirror('Due') },
    { name: 'without plugin', native: true, want: mirror('Due') },
    { name: 'not when the caller says so', native: true, opt: false, want: [] },
    // Behind the lock screen the desktop banner names neither the item nor the feature.
    { name: 'naming nothing while locked, in English', native: true, pluginId: 'com.zelk.tasks', lang: 'en', locked: true, want: locked('Something new in Zelk', 'Unlock Zelk to see it.') },
    { name: 'naming nothing while locked, in Vietnamese', native: true, pluginId: 'com.zelk.tasks', lang: 'vi', locked: true, want: locked('Zelk có thông báo mới', 'Mở khoá Zelk để xem.') },
    { name: 'never in a plain browser', native: false, want: [] },
  ]
  it.each(mirrors)('mirrors to the desktop $name', async (c) => {
    if (c.native) window.__ZELK_NATIVE__ = { version: 1 }
    installCatalogue('en', enTexts)
    installCatalogue('vi', viTexts)
    currentLanguage.value = c.lang ?? 'en'
    const calls: unknown[] = []
    setBackend({ invoke: async (cmd, args) => void calls.push([cmd, args]) })
    usePluginStore().plugins = [{ id: 'com.acme.clock', name: 'World Clock', version: '1.0.0', enabled: true } as PluginRow]
    useAppLockStore().locked = c.locked ?? false
    const s = useNotificationStore()
    s.push({ type: 'task', title: c.title ?? 'Due', message: 'soon', pluginId: c.pluginId }, c.opt === undefined ? {} : { native: c.opt })
    await new Promise((r) => setTimeout(r, 0))
    expect(calls).toEqual(c.want)
  })

  it.each([
    ['en', undefined, 'General'],
    ['vi', undefined, 'Chung'],
    ['en', 'com.zelk.contacts', 'Contacts'],
    ['vi', 'com.zelk.contacts', 'Danh bạ'],
    ['vi', 'system', 'Hệ thống'],
    ['en', 'com.acme.clock', 'World Clock'],
    ['en', 'com.acme.gone', 'Gone'],
  ] as const)('the notification centre groups %s notices of %s under "%s"', (lang, pluginId, label) => {
    installCatalogue('en', enTexts)
    installCatalogue('vi', viTexts)
    currentLanguage.value = lang
    usePluginStore().plugins = [{ id: 'com.acme.clock', name: 'World Clock', version: '1.0.0', enabled: true } as PluginRow]
    expect(pluginGroupLabel(pluginId)).toBe(label)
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
