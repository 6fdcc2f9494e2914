import { describe, it, expect, beforeAll, afterAll, vi } from 'vitest'
import { mount, flushPromises } from '@vue/test-utils'
import { createPinia } from 'pinia'
import { setBackend } from '@/native'
import { installCatalogue, currentLanguage } from '@/i18n'
import en from '@/i18n/en'
import App from '@/app/App.vue'
import { createAppRouter } from '@/app/router'
import { STORAGE_KEYS } from '@/services/storage'
import { useNotificationStore } from '@/stores/notifications'
import { useAuthStore } from '@/stores/auth'
import { useAppLockStore } from '@/stores/appLock'

describe('root component inside the desktop shell', () => {
  const calls: [string, unknown][] = []
  const pinia = createPinia()
  const router = createAppRouter(true)
  let wrapper: ReturnType<typeof mount>

  beforeAll(async () => {
    installCatalogue('en', en)
    currentLanguage.value = 'en'
    localStorage.setItem(STORAGE_KEYS.onboardingDone, '1')
    window.__ZELK_NATIVE__ = { version: 1 }
    setBackend({ invoke: async (cmd, args) => (calls.push([cmd, args]), cmd === 'plugin:notification|is_permission_granted' ? true : null) })
    await router.push('/settings')
    wrapper = mount(App, { global: { plugins: [pinia, router] }, attachTo: document.body })
    // The idle steps: the sync schedule reads its state first, and the
    // reminder listener is in place in the same step.
    await vi.waitFor(() => expect(calls.some(([c, a]) => c === 'app_meta_get' && (a as { scope?: string }).scope === 'sync')).toBe(true), { timeout: 20_000 })
    await flushPromises()
  })
  afterAll(() => {
    wrapper.unmount()
    delete window.__ZELK_NATIVE__
    setBackend(null)
  })

  it('applies the settings to the window at start', () => {
    expect(calls.map(([c]) => c)).toEqual(expect.arrayContaining(['plugin:window|set_theme', 'plugin:webview|set_webview_zoom', 'set_minimize_to_tray']))
  })

  const reminders: { name: string; payload: object; action: string | null }[] = [
    { name: 'with a route', payload: { kind: 'task', title: 'Pay rent', body: 'Due 09:00', route: '/tasks' }, action: '/tasks' },
    { name: 'with a route not beginning with /', payload: { kind: 'task', title: 'Call', body: '', route: 'tasks' }, action: null },
  ]
  it.each(reminders)('turns a fired reminder $name into a notice, never mirrored again', async (c) => {
    const before = calls.length
    window.__ZELK_NATIVE__!.dispatch!('reminder:fired', c.payload)
    const store = useNotificationStore(pinia)
    const n = store.notifications[0]!
    expect(n.type).toBe('task')
    expect(n.title).toBe((c.payload as { title: string }).title)
    expect(calls.slice(before).filter(([cmd]) => cmd === 'send_notification')).toEqual([])
    if (c.action === null) {
      expect(n.action).toBeUndefined()
    } else {
      expect(n.action!.label).toBe('Open')
      await n.action!.handler()
      await flushPromises()
      expect(router.currentRoute.value.path).toBe(c.action)
    }
  })

  // The lock screen learns who is signed in: the forgotten PIN is reset with
  // that account's password; signed out it says an account is needed.
  it.each([
    { name: 'signed in', email: 'an@example.com', field: true },
    { name: 'signed out', email: null, field: false },
  ])('offers the PIN reset by account password $name', async (c) => {
    const auth = useAuthStore(pinia)
    auth.hasToken = c.email !== null
    auth.user = c.email ? { id: 'u1', name: 'An', email: c.email } : null
    const lock = useAppLockStore(pinia)
    lock.status = { ...lock.status, enabled: true }
    lock.lock()
    await flushPromises()
    await wrapper.find('.lock__link').trigger('click')
    const screen = wrapper.find('[data-testid="app-lock"]')
    expect(screen.find('input[name="accountPassword"]').exists()).toBe(c.field)
    expect(screen.text().includes(c.email ?? 'Sign in to your account to reset the PIN.')).toBe(true)
    // Nothing of the content is outside what the lock makes inert.
    expect(wrapper.find('.app-content').attributes('inert')).toBeDefined()
    lock.locked = false
    await flushPromises()
  })
})
