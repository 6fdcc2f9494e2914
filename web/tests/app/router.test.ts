import { describe, it, expect, beforeEach } from 'vitest'
import { createAppRouter } from '@/app/router'
import { STORAGE_KEYS } from '@/services/storage'
import { builtins, registerBuiltinBridges, resetBuiltinBridges } from '@/app/builtinBridges'

describe('routes and the onboarding gate', () => {
  beforeEach(() => localStorage.clear())
  const cases: { name: string; done: boolean; settings?: string; to: string; want: string }[] = [
    { name: 'first run lands on onboarding', done: false, to: '/settings', want: '/onboarding' },
    { name: 'first run, root', done: false, to: '/', want: '/onboarding' },
    { name: 'after onboarding, root goes to notes', done: true, to: '/', want: '/notes' },
    { name: 'start page today', done: true, settings: '{"startPage":"today"}', to: '/', want: '/today' },
    { name: 'unreadable settings count as notes', done: true, settings: '{', to: '/', want: '/notes' },
    { name: 'a route is kept once onboarding is done', done: true, to: '/settings?tab=general', want: '/settings?tab=general' },
  ]
  it.each(cases)('$name', async (c) => {
    if (c.done) localStorage.setItem(STORAGE_KEYS.onboardingDone, '1')
    if (c.settings) localStorage.setItem(STORAGE_KEYS.settings, c.settings)
    const router = createAppRouter(true)
    await router.push(c.to)
    expect(router.currentRoute.value.fullPath).toBe(c.want)
  })
})

describe('built-in bridge', () => {
  it('refuses to be read before it is registered', () => {
    resetBuiltinBridges()
    expect(() => builtins()).toThrow(/^\[builtins\] chưa đăng ký/)
    registerBuiltinBridges({ syncSources: {} })
    expect(builtins().syncSources).toEqual({})
  })
})
