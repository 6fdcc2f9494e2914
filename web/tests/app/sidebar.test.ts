// The sidebar's fixed buttons as the user meets them: the account button
// (the initial on the name's colour, the ring while a sync runs, where it
// leads signed in and signed out), the Today badge of the open tasks due on
// or before today, and the settings button while an update is available.
import { describe, it, expect, beforeEach, afterEach } from 'vitest'
import { mount, flushPromises } from '@vue/test-utils'
import { createPinia, setActivePinia, type Pinia } from 'pinia'
import { installCatalogue, currentLanguage } from '@/i18n'
import en from '@/i18n/en'
import Sidebar from '@/app/shell/Sidebar.vue'
import { createAppRouter } from '@/app/router'
import { useAuthStore } from '@/stores/auth'
import { useSyncStore } from '@/stores/sync'
import { useUpdateStore } from '@/stores/update'
import { dueSources } from '@/plugins/extensions/dueItems'
import { noteCallEnded } from '@/native/writeRevisions'
import { BADGE_CHECK_MS } from '@/app/shell/badges'
import { trashSources, type TrashItem } from '@/plugins/extensions/trash'
import { todayKey, addDays } from '@/services/dates'
import { STORAGE_KEYS } from '@/services/storage'
import type { DueItem } from '@/services/dueItems'

let pinia: Pinia
let off: (() => void) | null = null

beforeEach(() => {
  installCatalogue('en', en)
  currentLanguage.value = 'en'
  localStorage.setItem(STORAGE_KEYS.onboardingDone, '1')
  pinia = createPinia()
  setActivePinia(pinia)
})
afterEach(() => {
  off?.()
  off = null
})

async function mounted() {
  const router = createAppRouter(true)
  await router.push('/notes')
  const w = mount(Sidebar, { global: { plugins: [pinia, router] } })
  await flushPromises()
  await new Promise((r) => setTimeout(r, 0))
  await flushPromises()
  return { w, router }
}

const task = (id: string, dueKey: string, done = false): DueItem => ({ kind: 'task', id, title: id, dueKey, done, priority: 'none', subtitle: '' })

describe('sidebar', () => {
  it.each([
    { name: 'signed in', user: { id: 'u', name: 'an Nguyễn', email: 'an@example.com' }, initial: 'A', to: '/settings' },
    { name: 'signed in without a name', user: { id: 'u', name: '', email: 'x@example.com' }, initial: '?', to: '/settings' },
    { name: 'signed out', user: null, initial: null, to: '/login' },
  ])('the account button $name shows the initial and opens $to', async (c) => {
    const auth = useAuthStore()
    auth.hasToken = c.user !== null
    auth.user = c.user
    const { w, router } = await mounted()
    const initial = w.find('.sb-account__initial')
    expect(initial.exists() ? initial.text() : null).toBe(c.initial)
    await w.find('[data-id="__account__"]').trigger('click')
    await vi_wait(() => router.currentRoute.value.path === c.to)
  })

  it('rings the account while a sync runs', async () => {
    const auth = useAuthStore()
    auth.hasToken = true
    auth.user = { id: 'u', name: 'An', email: 'an@example.com' }
    const { w } = await mounted()
    const sync = useSyncStore()
    sync.status = 'syncing'
    await flushPromises()
    expect(w.find('[data-id="__account__"]').attributes('data-syncing')).toBe('true')
    sync.status = 'synced'
    await flushPromises()
    expect(w.find('[data-id="__account__"]').attributes('data-syncing')).toBeUndefined()
  })

  it('counts the open tasks due on or before today on the Today button, 9+ above nine', { timeout: 15_000 }, async () => {
    const today = todayKey()
    let items = [task('late', addDays(today, -3)), task('now', today), task('done', today, true), task('later', addDays(today, 1))]
    off = dueSources.add('com.zelk.tasks', { kind: 'task', read: async (_from, to) => items.filter((i) => i.dueKey <= to) })
    const { w } = await mounted()
    await vi_wait(() => w.find('[data-testid="sb-today-badge"]').exists())
    expect(w.find('[data-testid="sb-today-badge"]').text()).toBe('2')
    // The feature writes: the next check reads again.
    items = Array.from({ length: 12 }, (_, i) => task(`t${i}`, today))
    noteCallEnded('db_execute', { pluginId: 'com.zelk.tasks' }, true, 1)
    await vi_wait(() => w.find('[data-testid="sb-today-badge"]').text() === '9+', BADGE_CHECK_MS + 1000)
  })

  it('counts the items of every trash source once its feature is ready', { timeout: 15_000 }, async () => {
    const trashed = (n: number): TrashItem[] => Array.from({ length: n }, (_, i) => ({ id: String(i), title: String(i), deletedAt: null }))
    let notes = trashed(2)
    let ready = false
    const source = (id: string, items: () => TrashItem[], isReady = () => true) => ({
      id,
      label: 'trash.notes' as const,
      icon: {},
      order: 1,
      open: async () => ({ ready: isReady, load: async () => {}, items, restore: async () => {}, purge: async () => {} }),
    })
    const offs = [
      trashSources.add('com.zelk.notes', source('notes', () => notes)),
      trashSources.add('com.zelk.tasks', source('tasks', () => trashed(3), () => ready)),
    ]
    off = () => offs.forEach((f) => f())
    const { w } = await mounted()
    const badge = () => w.find('[data-testid="sb-trash-badge"]')
    // A feature not ready yet counts nothing until its service is there.
    await vi_wait(() => badge().exists() && badge().text() === '2')
    ready = true
    notes = trashed(8)
    noteCallEnded('db_execute', { pluginId: 'com.zelk.notes' }, true, 1)
    await vi_wait(() => badge().exists() && badge().text() === '9+', BADGE_CHECK_MS + 1000)
  })

  it('names the new version on the settings button and marks it while an update is available', async () => {
    const { w } = await mounted()
    const btn = () => w.find('[data-id="__settings__"]')
    expect(btn().attributes('title')).toBe('Settings')
    expect(w.find('[data-testid="sb-update-badge"]').exists()).toBe(false)
    const updates = useUpdateStore()
    updates.updateInfo = { version: '2.4.0', body: null, date: null }
    await flushPromises()
    expect(btn().attributes('title')).toBe('Settings — version 2.4.0 is available')
    expect(w.find('[data-testid="sb-update-badge"]').attributes('title')).toBe('Update available')
    updates.updateInfo = { version: '', body: null, date: null }
    await flushPromises()
    expect(btn().attributes('title')).toBe('Settings — a new version is available')
  })
})

// A route's first visit imports its view through the transform, which on a
// busy machine takes seconds: the wait is long, and a working case ends early.
async function vi_wait(ok: () => boolean, ms = 10_000) {
  for (let i = 0; i < ms / 10 && !ok(); i++) {
    await new Promise((r) => setTimeout(r, 10))
    await flushPromises()
  }
  expect(ok()).toBe(true)
}
