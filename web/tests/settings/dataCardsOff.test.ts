// The import and export tab with a feature turned off: its cards, seen once
// while it ran, stay in their place and say it must be turned on (after a
// restart too, when it registered nothing), instead of vanishing.
import { describe, it, expect, beforeEach } from 'vitest'
import { mount, flushPromises } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { installCatalogue, currentLanguage } from '@/i18n'
import en from '@/i18n/en'
import DataExportView from '@/app/views/settings/dataExport/DataExportView.vue'
import { rememberDataCards } from '@/app/views/settings/dataExport/knownCards'
import { exportCards, importCards } from '@/plugins/extensions/dataCards'
import { usePluginStore, type PluginRow } from '@/plugins/registry/store'

beforeEach(() => {
  installCatalogue('en', en)
  currentLanguage.value = 'en'
  localStorage.clear()
  setActivePinia(createPinia())
})

const row = (id: string, name: string, enabled: boolean) => ({ id, name, version: '1.0.0', enabled }) as PluginRow

describe('cards of a feature turned off', () => {
  it('stay with the words to turn it on, after a restart too', async () => {
    const stop = rememberDataCards()
    exportCards.add('com.zelk.contacts', { pluginId: 'com.zelk.contacts', label: { text: 'Danh bạ' }, formats: ['csv'], defaultFormat: 'csv', order: 40, fetchRows: async () => [], query: async () => [], download: async () => {} })
    exportCards.add('com.zelk.tasks', { pluginId: 'com.zelk.tasks', label: { text: 'Việc' }, formats: ['csv'], defaultFormat: 'csv', order: 20, fetchRows: async () => [], query: async () => [], download: async () => {} })
    importCards.add('com.zelk.contacts', { id: 'contacts', pluginId: 'com.zelk.contacts', label: { text: 'vCard' }, order: 30, extensions: ['vcf'], unit: 'importExport.unitContacts', hint: 'importExport.contactsHint', importFile: async () => ({ added: 0, updated: 0, skipped: 0, failed: 0, warnings: [] }) })
    await flushPromises()
    stop()
    // The next start: the contacts are off and registered nothing.
    exportCards.removeOwner('com.zelk.contacts')
    importCards.removeOwner('com.zelk.contacts')
    usePluginStore().plugins = [row('com.zelk.contacts', 'Contacts', false), row('com.zelk.tasks', 'Tasks', true)]
    const w = mount(DataExportView)
    await flushPromises()
    const exportsShown = w.findAll('[data-export]').map((e) => e.attributes('data-export'))
    expect(exportsShown).toEqual(['tasks', 'contacts'])
    expect(w.find('[data-testid="export-off"]').text()).toBe('Turn on Contacts to export.')
    expect(w.find('[data-import="contacts"] [data-testid="import-off"]').text()).toBe('Turn on Contacts to import.')
    // A plugin that is gone shows nothing.
    usePluginStore().plugins = [row('com.zelk.tasks', 'Tasks', true)]
    await flushPromises()
    expect(w.find('[data-testid="export-off"]').exists()).toBe(false)
    exportCards.removeOwner('com.zelk.tasks')
  })
})
