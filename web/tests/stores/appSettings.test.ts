import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest'
import { nextTick } from 'vue'
import { createPinia, setActivePinia } from 'pinia'
import { loadSettings, useAppSettingsStore, DEFAULT_SETTINGS, storedStartPage } from '@/stores/appSettings'
import { STORAGE_KEYS } from '@/services/storage'
import { setBackend } from '@/native'
import { currentLanguage } from '@/i18n'

function store(raw: string | null): Storage {
  const m = new Map<string, string>()
  if (raw !== null) m.set(STORAGE_KEYS.settings, raw)
  return { getItem: (k: string) => m.get(k) ?? null } as Storage
}

describe('loading the settings', () => {
  const cases: { name: string; raw: string | null; want: Partial<Record<string, unknown>> }[] = [
    { name: 'nothing stored gives the defaults', raw: null, want: { ...DEFAULT_SETTINGS } },
    { name: 'invalid JSON gives the defaults', raw: '{oops', want: { ...DEFAULT_SETTINGS } },
    { name: 'a JSON array gives the defaults', raw: '[1]', want: { ...DEFAULT_SETTINGS } },
    { name: 'missing pins load as 8', raw: '{"theme":"dark"}', want: { theme: 'dark', sidebarMaxPins: 8 } },
    { name: '20 pins load as 12', raw: '{"sidebarMaxPins":20}', want: { sidebarMaxPins: 12 } },
    { name: '2 pins load as 4', raw: '{"sidebarMaxPins":2}', want: { sidebarMaxPins: 4 } },
    { name: 'a stored time zone is dropped, unknown fields kept', raw: '{"timezone":"UTC","future":1}', want: { timezone: undefined, future: 1 } },
  ]
  it.each(cases)('$name', (c) => {
    const s = loadSettings(store(c.raw))
    for (const [k, v] of Object.entries(c.want)) expect(s[k], k).toEqual(v)
  })
  it('throws nothing when storage itself fails', () => {
    const broken = { getItem: () => { throw new Error('denied') } } as unknown as Storage
    expect(loadSettings(broken)).toEqual({ ...DEFAULT_SETTINGS })
  })
})

describe('the appSettings store', () => {
  beforeEach(() => {
    localStorage.clear()
    setActivePinia(createPinia())
    document.documentElement.className = ''
  })
  afterEach(() => {
    delete window.__ZELK_NATIVE__
    setBackend(null)
  })

  it('round-trips every setter through storage', async () => {
    const s = useAppSettingsStore()
    s.setTheme('dark')
    s.setFontSize('large')
    s.setAutoSaveInterval(2000)
    s.setSpellCheck(true)
    s.setTaskReminders(false)
    s.setRemindBefore(60)
    s.setTaskReminderTime('07:30')
    s.setStartPage('today')
    s.setMinimizeToTray(false)
    s.setSidebarMaxPins(99)
    await nextTick()
    expect(loadSettings()).toEqual({
      theme: 'dark', fontSize: 'large', autoSaveInterval: 2000, spellCheck: true, taskReminders: false,
      remindBefore: 60, taskReminderTime: '07:30', startPage: 'today', minimizeToTray: false, sidebarMaxPins: 12,
    })
    expect(storedStartPage()).toBe('today')
  })

  const times: [string, string][] = [
    ['9:00', '09:00'],
    ['21:15', '21:15'],
    ['2115', '09:00'],
    [' 08:00', '09:00'],
  ]
  it.each(times)('reminder time %s leaves %s', (input, want) => {
    const s = useAppSettingsStore()
    s.setTaskReminderTime(input)
    expect(s.settings.taskReminderTime).toBe(want)
  })

  it('applies theme and font size to the page, and sends nothing in a plain browser', async () => {
    const calls: unknown[] = []
    setBackend({ invoke: async (c, a) => void calls.push([c, a]) })
    const s = useAppSettingsStore()
    s.restore()
    s.setTheme('dark')
    s.setFontSize('small')
    await nextTick()
    expect(document.documentElement.classList.contains('dark')).toBe(true)
    expect(document.documentElement.style.getPropertyValue('--app-font-size')).toBe('13px')
    expect(calls).toEqual([])
  })

  it('sends window theme, zoom and tray preference inside the desktop shell', async () => {
    window.__ZELK_NATIVE__ = { version: 1 }
    const calls: unknown[] = []
    setBackend({ invoke: async (c, a) => void calls.push([c, a]) })
    const s = useAppSettingsStore()
    s.restore()
    s.setTheme('light')
    s.setFontSize('xl')
    s.setMinimizeToTray(false)
    await nextTick()
    expect(calls).toEqual([
      ['plugin:window|set_theme', { label: 'main', value: null }],
      ['plugin:webview|set_webview_zoom', { label: 'main', value: 1 }],
      ['set_minimize_to_tray', { val: true }],
      ['reminders_set_config', { config: { enabled: true, eventLeadMinutes: 15, taskTime: '09:00', locale: 'vi' } }],
      ['plugin:window|set_theme', { label: 'main', value: 'light' }],
      ['plugin:webview|set_webview_zoom', { label: 'main', value: 1.2 }],
      ['set_minimize_to_tray', { val: false }],
    ])
  })

  it('sends the reminder preferences at start and after each change, with the interface language', async () => {
    window.__ZELK_NATIVE__ = { version: 1 }
    const calls: [string, unknown][] = []
    setBackend({ invoke: async (c, a) => void calls.push([c, a]) })
    currentLanguage.value = 'en'
    const s = useAppSettingsStore()
    s.restore()
    s.setRemindBefore(-1)
    await nextTick()
    s.setTaskReminders(false)
    s.setTaskReminderTime('7:30')
    s.setTaskReminderTime('07:30')
    await nextTick()
    s.setTheme('dark')
    await nextTick()
    expect(calls.filter(([c]) => c === 'reminders_set_config').map(([, a]) => (a as { config: unknown }).config)).toEqual([
      { enabled: true, eventLeadMinutes: 15, taskTime: '09:00', locale: 'en' },
      { enabled: true, eventLeadMinutes: -1, taskTime: '09:00', locale: 'en' },
      { enabled: false, eventLeadMinutes: -1, taskTime: '07:30', locale: 'en' },
    ])
    currentLanguage.value = 'vi'
  })

  it('logs a refused reminder sync and keeps the preference', async () => {
    window.__ZELK_NATIVE__ = { version: 1 }
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    setBackend({ invoke: async (c) => (c === 'reminders_set_config' ? Promise.reject('database is locked') : null) })
    const s = useAppSettingsStore()
    s.setRemindBefore(30)
    await nextTick()
    await new Promise((r) => setTimeout(r, 0))
    expect(s.settings.remindBefore).toBe(30)
    expect(warn).toHaveBeenCalledWith('[Reminders] Could not sync the reminder settings:', 'database is locked')
    warn.mockRestore()
  })

  it('logs and keeps the setting when the native side refuses', async () => {
    window.__ZELK_NATIVE__ = { version: 1 }
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    setBackend({ invoke: async () => Promise.reject('Command set_minimize_to_tray not found') })
    const s = useAppSettingsStore()
    s.setMinimizeToTray(false)
    await nextTick()
    await new Promise((r) => setTimeout(r, 0))
    expect(s.settings.minimizeToTray).toBe(false)
    expect(warn).toHaveBeenCalledWith('[TraySettings] Failed to sync minimize_to_tray:', 'Command set_minimize_to_tray not found')
    warn.mockRestore()
  })
})
