import { describe, it, expect, beforeEach } from 'vitest'
import { createAppRouter } from '@/app/router'
import { STORAGE_KEYS } from '@/services/storage'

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

// The address a user or the shell sets while the first route still loads is
// where the interface ends up, not overwritten by the first route.

function gatedRouter() {
  const router = createAppRouter()
  let open!: () => void
  const gate = new Promise<void>((r) => (open = r))
  let first = true
  router.beforeEach(async () => {
    if (first) {
      first = false
      await gate
    }
    return true
  })
  return { router, open }
}

const hashChanged = () => new Promise((r) => window.addEventListener('hashchange', r, { once: true }))

describe('first navigation of the hash router', () => {
  beforeEach(() => {
    localStorage.setItem('zelk:onboarding-done', '1')
    history.replaceState(null, '', '#/onboarding')
  })

  it.each([
    { name: 'follows an address changed while it ran', changeTo: '#/calendar', want: '/calendar' },
    { name: 'stays on its route when nothing changed', changeTo: null, want: '/onboarding' },
  ])('$name', async ({ changeTo, want }) => {
    const { router, open } = gatedRouter()
    const first = router.push('/onboarding')
    if (changeTo) {
      const changed = hashChanged()
      window.location.hash = changeTo
      await changed
    }
    open()
    await first
    // the follow-up, if any, is a navigation of its own: let it end
    await new Promise((r) => setTimeout(r, 20))
    expect(router.currentRoute.value.fullPath).toBe(want)
    expect(window.location.hash).toBe(`#${want}`)
  })
})
