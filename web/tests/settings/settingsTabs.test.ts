import { describe, it, expect } from 'vitest'
import { filterTabs, tabMatches } from '@/app/views/settings/settingsTabs'
import { autosaveSeconds, timeZoneLine } from '@/app/views/settings/generalSettings'
import vi from '@/i18n/vi/settings'
import en from '@/i18n/en/settings'

describe('tab search', () => {
  const groups = (m: typeof en) => [
    { label: m['settings.groupGeneral'], tabs: [{ id: 'general', label: m['settings.tabGeneral'], keywords: m['settings.kwGeneral'] }] },
    { label: m['settings.groupIntegrations'], tabs: [{ id: 'connected', label: m['settings.tabConnected'], keywords: 'oauth google github microsoft facebook' }] },
  ]
  it.each([
    ['vi', vi, 'ngon ngu', ['general']],
    ['vi', vi, 'NGÔN', ['general']],
    ['vi', vi, 'oauth', ['connected']],
    ['en', en, 'oauth', ['connected']],
    ['en', en, '', ['general', 'connected']],
    ['en', en, 'nothing-here', []],
  ])('%s: "%s" finds %j', (_lang, m, q, want) => {
    expect(filterTabs(groups(m), [], q).groups.flatMap((g) => g.tabs.map((x) => x.id))).toEqual(want)
  })
  it('plugin pages match on their label only', () => {
    expect(filterTabs([], [{ id: 'p', label: 'Pomodoro' }], 'pomo').plugins).toHaveLength(1)
    expect(tabMatches('Pomodoro', '', 'timer')).toBe(false)
  })
})

describe('general settings texts', () => {
  it.each([
    [500, 'vi-VN', '0,5'],
    [500, 'en-US', '0.5'],
    [2000, 'en-US', '2'],
  ])('%i ms in %s reads %s', (ms, tag, want) => expect(autosaveSeconds(ms, tag)).toBe(want))
  it('writes the zone with spaces and its offset, the bare name when it cannot', () => {
    expect(timeZoneLine('en-US', 'Asia/Ho_Chi_Minh', new Date('2026-01-01T00:00:00Z'))).toBe('Asia/Ho Chi Minh (GMT+7)')
    expect(timeZoneLine('en-US', 'Not/A_Zone')).toBe('Not/A Zone')
  })
})

describe('the account tab', () => {
  it.each([
    { name: 'signed in', signedIn: true, label: 'Account' },
    { name: 'signed out', signedIn: false, label: 'Sign in' },
  ])('is labelled $label $name', async (c) => {
    const [{ mount, flushPromises }, { createPinia, setActivePinia }, { createAppRouter }, i18n, enAll, { useAuthStore }, { default: SettingsView }] = await Promise.all([
      import('@vue/test-utils'),
      import('pinia'),
      import('@/app/router'),
      import('@/i18n'),
      import('@/i18n/en'),
      import('@/stores/auth'),
      import('@/app/views/settings/SettingsView.vue'),
      // The icons' module graph loaded before the view draws, so no icon is still loading when the file ends.
      import('@/ui/icons'),
    ])
    i18n.installCatalogue('en', enAll.default)
    i18n.currentLanguage.value = 'en'
    const pinia = createPinia()
    setActivePinia(pinia)
    const auth = useAuthStore()
    auth.hasToken = c.signedIn
    auth.user = c.signedIn ? { id: 'u', name: 'An', email: 'an@example.com' } : null
    const router = createAppRouter(true)
    await router.push('/settings?tab=security')
    const w = mount(SettingsView, { global: { plugins: [pinia, router] } })
    await flushPromises()
    expect(w.find('[data-tab-id="profile"]').text()).toBe(c.label)
    w.unmount()
  })
})
