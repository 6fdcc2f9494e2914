// The journal lock on a fake clock, with the app lock's state set directly.
import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { nextTick } from 'vue'
import { setBackend } from '@/native'
import { installCatalogue, currentLanguage } from '@/i18n'
import en from '@/i18n/en'
import { useAppLockStore } from '@/stores/appLock'
import { isJournalLocked, setJournalLockClock, useJournalLockStore } from '@/stores/journalLock'
import { useLinksStore } from '@/stores/links'

const MIN = 60_000

beforeEach(() => {
  vi.useFakeTimers()
  installCatalogue('en', en)
  currentLanguage.value = 'en'
  localStorage.clear()
  setActivePinia(createPinia())
  setJournalLockClock(() => Date.now())
  setBackend({
    invoke: async (cmd, a) => {
      if (cmd === 'applock_verify') return { ok: (a as { pin: string }).pin === '1234', retryAfterMs: 0, attemptsLeft: 4 }
      if (cmd === 'applock_status') return { enabled: true, idleMinutes: 0, lockOnStart: false, lockOnHide: false, biometric: false, biometricAvailable: false, retryAfterMs: 0 }
      return null
    },
  })
})
afterEach(() => {
  useAppLockStore().dispose()
  vi.useRealTimers()
  setBackend(null)
})

async function setup(o: { appReady: boolean; appEnabled: boolean; lockEnabled: boolean; minutes?: number }) {
  const app = useAppLockStore()
  app.ready = o.appReady
  app.status = { ...app.status, enabled: o.appEnabled }
  const j = useJournalLockStore()
  await vi.runOnlyPendingTimersAsync()
  j.lockEnabled = o.lockEnabled
  j.lockAfterMinutes = o.minutes ?? 15
  return j
}

describe('journal lock', () => {
  it.each([
    ['app lock off', { appReady: true, appEnabled: false, lockEnabled: true }, false],
    ['app lock status not known yet', { appReady: false, appEnabled: false, lockEnabled: true }, true],
    ['journal lock off', { appReady: true, appEnabled: true, lockEnabled: false }, false],
    ['both on', { appReady: true, appEnabled: true, lockEnabled: true }, true],
  ])('%s → locked %s', async (_n, o, want) => {
    await setup(o)
    expect(isJournalLocked()).toBe(want)
  })

  it.each([
    [10, false],
    [16, true],
  ])('15 minutes: coming back after %i minutes finds it locked=%s', async (away, want) => {
    const j = await setup({ appReady: true, appEnabled: true, lockEnabled: true, minutes: 15 })
    j.acquire()
    expect(await j.unlock('1234')).toBe(true)
    j.release()
    vi.advanceTimersByTime(away * MIN)
    expect(isJournalLocked()).toBe(want)
  })

  it('two views open: closing one starts no relock', async () => {
    const j = await setup({ appReady: true, appEnabled: true, lockEnabled: true, minutes: 0 })
    j.acquire()
    j.acquire()
    await j.unlock('1234')
    j.release()
    vi.advanceTimersByTime(60 * MIN)
    expect(j.locked).toBe(false)
    j.release()
    expect(j.locked).toBe(true)
  })

  it('a wrong PIN keeps it locked; settings are refused while locked; the app lock locking relocks', async () => {
    const j = await setup({ appReady: true, appEnabled: true, lockEnabled: true })
    expect(await j.unlock('0000')).toBe(false)
    expect(j.error).toBe('Wrong PIN.')
    await expect(j.setSettings({ lockAfterMinutes: 60 })).rejects.toThrow(en['journal.lockUnlockFirst'])
    j.acquire()
    await j.unlock('1234')
    await j.setSettings({ lockAfterMinutes: 7 })
    expect(j.lockAfterMinutes).toBe(5)
    useAppLockStore().locked = true
    await vi.runOnlyPendingTimersAsync()
    expect(j.locked).toBe(true)
  })

  it('the link lists read again when the journal opens and when it locks again, so snippets of entries hide', async () => {
    const j = await setup({ appReady: true, appEnabled: true, lockEnabled: true, minutes: 0 })
    const links = useLinksStore()
    const revs = [links.rev]
    j.acquire()
    await j.unlock('1234')
    await nextTick()
    revs.push(links.rev)
    j.release()
    await nextTick()
    revs.push(links.rev)
    expect(j.locked).toBe(true)
    expect(revs[1]).toBeGreaterThan(revs[0]!)
    expect(revs[2]).toBeGreaterThan(revs[1]!)
  })

  it('answers locked when the store cannot be created', () => {
    setActivePinia(undefined as never)
    expect(isJournalLocked()).toBe(true)
    setActivePinia(createPinia())
  })
})
