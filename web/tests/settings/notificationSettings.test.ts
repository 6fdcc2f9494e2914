// The reminders in the general settings: the switch asks for the permission
// first in the desktop window and stays off when refused; the lead time and
// the due-task time are kept only while reminders are on and only a time of
// the form HH:MM is kept; each change reaches the native reminder pass.
import { describe, it, expect, beforeEach, afterEach } from 'vitest'
import { mount, flushPromises } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { installCatalogue, currentLanguage } from '@/i18n'
import en from '@/i18n/en'
import { setBackend } from '@/native'
import NotificationSettings from '@/app/views/settings/NotificationSettings.vue'
import { useAppSettingsStore } from '@/stores/appSettings'

let calls: [string, unknown][] = []
let answer = 'granted'

beforeEach(() => {
  installCatalogue('en', en)
  currentLanguage.value = 'en'
  localStorage.clear()
  setActivePinia(createPinia())
  calls = []
  window.__ZELK_NATIVE__ = { version: 1 }
  setBackend({
    invoke: async (cmd, args) => {
      calls.push([cmd, args])
      if (cmd === 'plugin:notification|is_permission_granted') return false
      if (cmd === 'plugin:notification|request_permission') return answer
      return null
    },
  })
})
afterEach(() => {
  delete window.__ZELK_NATIVE__
  setBackend(null)
})

const sent = () => calls.filter(([c]) => c === 'reminders_set_config').map(([, a]) => (a as { config: unknown }).config)

describe('reminder settings', () => {
  it.each([
    { name: 'granted', answer: 'granted', on: true },
    { name: 'refused', answer: 'denied', on: false },
  ])('turning reminders on asks for the permission; $name leaves them on=$on', async (c) => {
    const app = useAppSettingsStore()
    app.setTaskReminders(false)
    answer = c.answer
    const w = mount(NotificationSettings)
    await flushPromises()
    expect(w.text()).toContain('Zelk will ask for permission to show notifications')
    const box = w.find<HTMLInputElement>('input[name="taskReminders"]')
    box.element.checked = true
    await box.trigger('change')
    await flushPromises()
    expect(calls.some(([cmd]) => cmd === 'plugin:notification|request_permission')).toBe(true)
    expect(app.settings.taskReminders).toBe(c.on)
    expect(box.element.checked).toBe(c.on)
    expect(w.find('select[name="remindBefore"]').attributes('disabled')).toBe(c.on ? undefined : '')
  })

  it('keeps the lead and a well-formed due time, and hands them to the native pass', async () => {
    const app = useAppSettingsStore()
    app.setTaskReminders(true)
    app.restore()
    const w = mount(NotificationSettings)
    await flushPromises()
    const lead = w.find<HTMLSelectElement>('select[name="remindBefore"]')
    expect([...lead.element.options].map((o) => o.text)).toEqual(['No reminder', 'At start time', '5 minutes before', '10 minutes before', '15 minutes before', '30 minutes before', '1 hour before', '1 day before'])
    await lead.setValue('30')
    const due = w.find<HTMLInputElement>('input[name="taskReminderTime"]')
    await due.setValue('7:05')
    await due.trigger('change')
    expect(app.settings.taskReminderTime).toBe('09:00')
    await due.setValue('07:05')
    await due.trigger('change')
    await flushPromises()
    expect(app.settings.remindBefore).toBe(30)
    expect(sent().at(-1)).toEqual({ enabled: true, eventLeadMinutes: 30, taskTime: '07:05', locale: 'en' })
    // Turning them off asks nothing.
    calls = []
    const box = w.find<HTMLInputElement>('input[name="taskReminders"]')
    box.element.checked = false
    await box.trigger('change')
    await flushPromises()
    expect(calls.some(([cmd]) => cmd === 'plugin:notification|request_permission')).toBe(false)
    expect(sent().at(-1)).toEqual({ enabled: false, eventLeadMinutes: 30, taskTime: '07:05', locale: 'en' })
  })
})
