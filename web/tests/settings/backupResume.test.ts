// The backup card's way out of the pause a restore leaves: the button is
// there only while sync is paused by a restore, needs a signed-in account,
// waits for the resumed sync and shows a failure in place; the note and, for
// a signed-in account, the restore's question say what resuming brings back.
import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { reactive } from 'vue'
import { setBackend } from '@/native'
import { installCatalogue, currentLanguage } from '@/i18n'
import en from '@/i18n/en'

const auth = reactive({ isAuthenticated: true })
const resume = vi.fn<() => Promise<void>>()
vi.mock('@/stores/auth', () => ({ useAuthStore: () => auth }))
vi.mock('@/stores/sync', () => ({ useSyncStore: () => ({ resumeAfterRestore: resume }) }))
const confirmDialog = vi.fn<(o: { message: string }) => Promise<boolean>>()
vi.mock('@/services/confirm', () => ({ confirmDialog: (o: { message: string }) => confirmDialog(o) }))

const { default: BackupCard } = await import('@/app/views/settings/BackupCard.vue')

let paused: string
let snapshots: unknown[]

beforeEach(() => {
  installCatalogue('en', en)
  currentLanguage.value = 'en'
  setActivePinia(createPinia())
  paused = 'restore'
  snapshots = []
  confirmDialog.mockReset()
  confirmDialog.mockResolvedValue(false)
  auth.isAuthenticated = true
  resume.mockReset()
  window.__ZELK_NATIVE__ = { version: 1 }
  setBackend({
    invoke: async (cmd, a) => {
      const args = (a ?? {}) as Record<string, unknown>
      if (cmd === 'db_snapshot_list') return { snapshots, pendingRestore: null, activeDir: null, defaultDir: '/b' }
      if (cmd === 'app_meta_get') return args.scope === 'sync' && args.key === 'paused' ? paused : null
      throw `Command ${cmd} not found`
    },
  })
})
afterEach(() => {
  setBackend(null)
  delete window.__ZELK_NATIVE__
})

async function card() {
  const w = mount(BackupCard)
  await flushPromises()
  return w
}
const button = (w: Awaited<ReturnType<typeof card>>) => w.find('button[name="resumeSync"]')

describe('resuming sync after a restore', () => {
  it('resumes, says so while it runs, and the note leaves once the pause is gone', async () => {
    let finish!: () => void
    resume.mockImplementation(() => new Promise<void>((r) => (finish = r)))
    const w = await card()
    expect(w.find('[data-testid="backup-paused"]').text()).toContain('changes made on other devices or before the restore will come back from the cloud')
    await button(w).trigger('click')
    expect(button(w).text()).toBe('Resuming…')
    await button(w).trigger('click')
    expect(resume).toHaveBeenCalledTimes(1)
    paused = ''
    finish()
    await flushPromises()
    expect(w.find('[data-testid="backup-paused"]').exists()).toBe(false)
  })

  it('is disabled while signed out', async () => {
    auth.isAuthenticated = false
    const w = await card()
    expect(button(w).attributes('disabled')).toBeDefined()
  })

  it('shows a failed resume and keeps the note', async () => {
    resume.mockRejectedValue(new Error('Network down'))
    const w = await card()
    await button(w).trigger('click')
    await flushPromises()
    expect(w.find('[data-testid="backup-error"]').text()).toBe('Network down')
    expect(w.find('[data-testid="backup-paused"]').exists()).toBe(true)
  })

  it('is not offered when sync is not paused by a restore', async () => {
    paused = 'user'
    const w = await card()
    expect(button(w).exists()).toBe(false)
  })

  it('the restore question says what resuming sync will bring back, only to a signed-in account', async () => {
    paused = ''
    snapshots = [{ path: '/b/zelk-1765000000-thu-cong.db', name: 'zelk-1765000000-thu-cong.db', label: 'thu-cong', size: 4096, createdAt: 1765000000, custom: false }]
    for (const signedIn of [true, false]) {
      auth.isAuthenticated = signedIn
      const w = await card()
      await w.find('[data-testid="backup-list"] .bk-link').trigger('click')
      await flushPromises()
      const message = confirmDialog.mock.calls.at(-1)![0].message
      expect(message).toContain('The app will restart')
      expect(message.includes('will come back from the cloud'), `signed in: ${signedIn}`).toBe(signedIn)
      w.unmount()
    }
  })
})
