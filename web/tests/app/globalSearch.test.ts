// The global search box: busy from the key until the search has run, a
// query typed before a feature has registered its search is answered by that
// feature too once it has, and the arrows go round every row, the sleeping
// plugins' row included, which Enter wakes.
import { describe, it, expect, beforeAll, afterEach, vi } from 'vitest'
import { mount, flushPromises } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { createRouter, createMemoryHistory } from 'vue-router'
import GlobalSearchModal from '@/app/shell/GlobalSearchModal.vue'
import { useShellLayoutStore } from '@/stores/shellLayout'
import { useShellRegistryStore } from '@/stores/shellRegistry'
import { installCatalogue, currentLanguage } from '@/i18n'
import en from '@/i18n/en'

const lazy = vi.hoisted(() => ({ sleeping: [] as string[], woken: [] as string[][] }))
vi.mock('@/plugins/sandbox/lazy', () => ({
  takeDeepSearchSet: () => lazy.sleeping.splice(0),
  wakeForDeepSearch: async (ids: string[]) => void lazy.woken.push([...ids]),
}))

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

  it('moves round the results and the sleeping row; Enter there wakes the sleeping plugins and searches again', async () => {
    const pinia = createPinia()
    setActivePinia(pinia)
    const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:p(.*)', component: { render: () => null } }] })
    useShellLayoutStore().toggleGlobalSearch()
    let asked = 0
    useShellRegistryStore().registerSearchProvider('a', {
      pluginId: 'a',
      pluginLabel: 'A',
      query: async (q) => (asked++, [{ id: '1', title: `${q} 1`, route: '/one' }, { id: '2', title: `${q} 2`, route: '/two' }]),
    })
    lazy.sleeping = ['x.sleep', 'y.sleep']
    mount(GlobalSearchModal, { global: { plugins: [pinia, router] }, attachTo: document.body })
    await flushPromises()
    const input = document.querySelector<HTMLInputElement>('.gs__input')!
    input.value = 'An'
    input.dispatchEvent(new Event('input'))
    await settle()
    const selected = () => document.querySelector('[aria-selected="true"]')?.textContent?.trim() ?? null
    const press = async (key: string) => {
      input.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }))
      await flushPromises()
    }
    const seen: (string | null)[] = []
    for (const key of ['ArrowDown', 'ArrowDown', 'ArrowDown', 'ArrowDown', 'ArrowUp']) {
      await press(key)
      seen.push(selected())
    }
    expect(seen).toEqual(['An 1', 'An 2', 'Also search 2 sleeping plugins (no results last time)', 'An 1', 'Also search 2 sleeping plugins (no results last time)'])
    await press('Enter')
    await settle()
    expect(lazy.woken).toEqual([['x.sleep', 'y.sleep']])
    expect(asked).toBe(2)
    expect(document.querySelector('[data-testid="search-sleeping"]')).toBeNull()
  })
})
