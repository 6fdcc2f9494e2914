// The error boundary around the routed view: a view that throws while it
// renders becomes the error state with a retry, and its error is recorded
// as the plugin's (id and version) for the error reports while they are on;
// a plugin page that reports its own crashes is not counted twice.
import { describe, it, expect, beforeEach, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import { mount, flushPromises } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { installCatalogue, currentLanguage } from '@/i18n'
import en from '@/i18n/en'
import PluginErrorBoundary from '@/app/shell/PluginErrorBoundary.vue'
import { builtinManifest } from '@/plugins/builtinManifests'
import { clearPending, pendingPayloadPreview, setTelemetryEnabled } from '@/services/telemetry'

const Broken = defineComponent({
  setup() {
    return () => {
      throw new Error('view exploded')
    }
  },
})

beforeEach(async () => {
  installCatalogue('en', en)
  currentLanguage.value = 'en'
  setActivePinia(createPinia())
  setTelemetryEnabled(true)
  clearPending()
  await new Promise((r) => setTimeout(r, 20))
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

describe('plugin error boundary', () => {
  it.each([
    { name: 'a built-in view', pluginId: 'com.zelk.notes', reported: false, want: [{ plugin_id: 'com.zelk.notes', plugin_version: builtinManifest('com.zelk.notes')?.version }] },
    { name: 'a plugin page that reports itself', pluginId: 'org.example.x', reported: true, want: [] },
  ])('shows the error state and records $name', async (c) => {
    const w = mount(PluginErrorBoundary, { props: { pluginId: c.pluginId, reported: c.reported }, slots: { default: () => h(Broken) } })
    await flushPromises()
    await new Promise((r) => setTimeout(r, 20))
    expect(w.text()).toContain(`${c.pluginId}: view exploded`)
    const reports = pendingPayloadPreview().reports.map((r) => ({ plugin_id: r.plugin_id, plugin_version: r.plugin_version }))
    expect(reports).toEqual(c.want)
  })
})
