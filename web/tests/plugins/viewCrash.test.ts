// A plugin view that throws while rendering becomes one error report of that
// plugin (with telemetry on), and the error boundary above it still shows
// its error state.
import { describe, it, expect, beforeEach, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { defineComponent, h } from 'vue'
import { installCatalogue, currentLanguage } from '@/i18n'
import en from '@/i18n/en'

const queue = () => JSON.parse(localStorage.getItem('zelk:telemetry-queue') ?? '[]') as Record<string, unknown>[]

async function crashUnder(enabled: boolean, plugin: { id: string; version?: string }) {
  localStorage.clear()
  if (enabled) localStorage.setItem('zelk:telemetry', 'true')
  vi.resetModules()
  installCatalogue('en', en)
  currentLanguage.value = 'en'
  const { reportViewCrashes } = await import('@/plugins/views/viewCrash')
  const { default: PluginErrorBoundary } = await import('@/app/shell/PluginErrorBoundary.vue')
  const Broken = defineComponent({
    setup: () => () => {
      throw new Error('cannot read title of undefined')
    },
  })
  const Page = defineComponent({
    setup() {
      reportViewCrashes(() => plugin)
      return () => h(Broken)
    },
  })
  const w = mount(defineComponent({ setup: () => () => h(PluginErrorBoundary, null, { default: () => h(Page) }) }))
  await flushPromises()
  return w
}

/** Waits for the queue to hold a report (its fingerprint is hashed asynchronously). */
async function queued(): Promise<Record<string, unknown>[]> {
  for (let i = 0; i < 500 && queue().length === 0; i++) await new Promise((r) => setTimeout(r, 10))
  return queue()
}

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {})
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})

describe('plugin views that crash', () => {
  it('are reported once as the plugin’s error, and the boundary shows its error state', async () => {
    const w = await crashUnder(true, { id: 'com.zelk.notes', version: '2.1.0' })
    expect(await queued()).toEqual([
      expect.objectContaining({ kind: 'plugin', plugin_id: 'com.zelk.notes', plugin_version: '2.1.0', message: 'Error: cannot read title of undefined', count: 1 }),
    ])
    expect(w.find('[role="alert"]').text()).toContain('cannot read title of undefined')
  }, 20000)

  it.each([
    ['telemetry is off', false, { id: 'com.zelk.notes' }],
    ['the page names no plugin', true, { id: '' }],
  ])('leave nothing queued when %s', async (_why, enabled, plugin) => {
    const w = await crashUnder(enabled, plugin)
    await new Promise((r) => setTimeout(r, 100))
    expect(queue()).toEqual([])
    expect(w.find('[role="alert"]').exists()).toBe(true)
  })
})
