// The global search box: busy from the key until the search has run, and a
// query typed before a feature has registered its search is answered by that
// feature too once it has.
import { describe, it, expect, beforeAll, afterEach } from 'vitest'
import { mount, flushPromises } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { createRouter, createMemoryHistory } from 'vue-router'
import GlobalSearchModal from '@/app/shell/GlobalSearchModal.vue'
import { useShellLayoutStore } from '@/stores/shellLayout'
import { useShellRegistryStore } from '@/stores/shellRegistry'
import { installCatalogue, currentLanguage } from '@/i18n'
import en from '@/i18n/en'

beforeAll(() => {
  installCatalogue('en', en)
  currentLanguage.value = 'en'
})
afterEach(() => {
  document.body.innerHTML = ''
})

const titles = () => [...document.querySelectorAll('.gs__title')].map((e) => e.textContent)
const settle = async () => {
  await new Promise((r) => setTimeout(r, 150))
  await flushPromises()
}

describe('global search', () => {
  it('is busy until the query has run, and runs it again when a feature registers its search', async () => {
    const pinia = createPinia()
    setActivePinia(pinia)
    const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/', component: { render: () => null } }] })
    useShellLayoutStore().toggleGlobalSearch()
    const registry = useShellRegistryStore()
    registry.registerSearchProvider('a', { pluginId: 'a', pluginLabel: 'A', query: async (q) => [{ id: '1', title: `A ${q}` }] })
    mount(GlobalSearchModal, { global: { plugins: [pinia, router] }, attachTo: document.body })
    await flushPromises()
    const input = document.querySelector<HTMLInputElement>('.gs__input')!
    input.value = 'Minh'
    input.dispatchEvent(new Event('input'))
    await flushPromises()
    // Before the search has run, the box is busy; it never says "No results" for a query not searched yet.
    expect(document.querySelector('.gs__head')?.textContent).not.toContain('No results')
    expect(document.querySelector('.gs__head .ui-spinner')).not.toBeNull()
    await settle()
    expect(titles()).toEqual(['A Minh'])
    registry.registerSearchProvider('b', { pluginId: 'b', pluginLabel: 'B', query: async (q) => [{ id: '2', title: `B ${q}` }] })
    await settle()
    expect(titles()).toEqual(['A Minh', 'B Minh'])
  })
})
