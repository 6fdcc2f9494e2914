// The Today page composes the cards the features registered: drawn in their
// order, read for the day together (a failing one gets its empty part), their
// figures added up in the counters line, their buttons in the header, and the
// day called calm only when no card holds something for it. Each card is read
// once as the page is shown (kept alive too), a card that arrives or whose
// store starts is read on its own, and a card's ask reads them all. Shown
// again, only the cards whose feature's data may have changed (a call of
// its that may write ended, but a statement that changed no row), whose
// read failed or whose language changed are read again.
import { describe, it, expect, beforeEach, afterEach } from 'vitest'
import { KeepAlive, defineComponent, h, nextTick, ref } from 'vue'
import { flushPromises, mount } from '@vue/test-utils'
import { createRouter, createMemoryHistory } from 'vue-router'
import { installCatalogue, currentLanguage } from '@/i18n'
import en from '@/i18n/en'
import { todayCards, type TodayCard } from '@/plugins/extensions/today'
import { invoke, setBackend } from '@/native'
import { todayKey } from '@/services/dates'
import TodayView from '@/app/views/TodayView.vue'
import { registerLinkType } from '@/services/links/linkTypes'

installCatalogue('en', en)
currentLanguage.value = 'en'

/** A card that shows what it was given as its text. */
function card(id: string, order: number, load: TodayCard['load'], more: Partial<TodayCard> = {}): TodayCard {
  const component = defineComponent({
    props: { day: String, now: Number, data: { type: null, default: null } },
    emits: ['changed', 'open'],
    setup: (p, { emit }) => () => h('section', { class: 'today__card', 'data-card': id, onClick: () => emit('open', `/${id}`) }, JSON.stringify(p.data)),
  })
  return { id, order, load, component, ...more }
}

/** The pages a test showed, taken down after it (a page left up reads the next test's cards too). */
const shown: { unmount(): void }[] = []

async function page(keptAlive = false) {
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:any(.*)', component: { render: () => null } }] })
  await router.push('/today')
  const shell = defineComponent({ setup: () => () => h(KeepAlive, null, [h(TodayView)]) })
  const w = mount(keptAlive ? shell : TodayView, { global: { plugins: [router] } })
  shown.push(w)
  await flushPromises()
  await nextTick()
  return { w, router }
}

const OWNERS = ['test', 'test.tasks', 'test.notes', 'test.events']
beforeEach(() => {
  for (const o of OWNERS) todayCards.removeOwner(o)
})
afterEach(() => {
  for (const w of shown.splice(0)) w.unmount()
  for (const o of OWNERS) todayCards.removeOwner(o)
  setBackend(null)
})

describe('the Today page', () => {
  it('draws the cards in their order, each with its part of the day; a failing one gets nothing', async () => {
    const days: string[] = []
    todayCards.add('test', card('late', 20, async (day) => (days.push(day), ['b'])))
    todayCards.add('test', card('broken', 15, () => Promise.reject(new Error('no table'))))
    todayCards.add('test', card('early', 10, async () => ['a']))
    const { w } = await page()
    expect(w.findAll('[data-card]').map((c) => [c.attributes('data-card'), c.text()])).toEqual([
      ['early', '["a"]'],
      ['broken', 'null'],
      ['late', '["b"]'],
    ])
    expect(days).toEqual([todayKey()])
  })

  it('adds up the overdue items first, then the counters by their order; calm only when nothing is due', async () => {
    todayCards.add('test', card('tasks', 10, async () => 1, { summary: () => ({ overdue: 2, counters: [{ order: 40, text: 'done 1', testId: 'done' }, { order: 10, text: 'due 0' }] }) }))
    todayCards.add('test', card('cards', 20, async () => 1, { summary: () => ({ overdue: 1, counters: [{ order: 20, text: 'cards 3' }] }) }))
    const { w } = await page()
    expect(w.findAll('.today__counters span').map((s) => s.text())).toEqual(['Overdue: 3', 'due 0', 'cards 3', 'done 1'])
    expect(w.find('[data-testid="done"]').exists()).toBe(true)
    expect(w.find('.today__calm').exists()).toBe(true)
    todayCards.add('test', card('events', 30, async () => 1, { summary: () => ({ busy: true }) }))
    await flushPromises()
    expect(w.find('.today__calm').exists()).toBe(false)
  })

  it('puts the cards’ buttons in the header and goes where a card or a button asks', async () => {
    todayCards.add('test', card('calendar', 40, async () => null, { action: { label: 'today.newEvent', route: '/calendar' } }))
    todayCards.add('test', card('tasks', 10, async () => null, { action: { label: 'today.newTask', route: '/tasks' } }))
    const { w, router } = await page()
    const buttons = w.findAll('.today__actions button')
    expect(buttons.map((b) => b.text())).toEqual(['+ Task', '+ Event'])
    await buttons[1]!.trigger('click')
    await flushPromises()
    expect(router.currentRoute.value.path).toBe('/calendar')
    await w.find('[data-card="tasks"]').trigger('click')
    await flushPromises()
    expect(router.currentRoute.value.path).toBe('/tasks')
  })

  it('opens an item a card names through its link type, and nothing for a type that is gone', async () => {
    const opened: string[] = []
    const off = registerLinkType({ type: 'thing', label: 'Thing', resolve: async () => ({}), search: async () => [], open: (id) => void opened.push(id) })
    const asks = (type: string) =>
      defineComponent({ emits: ['changed', 'open'], setup: (_, { emit }) => () => h('section', { class: 'today__card', 'data-card': type, onClick: () => emit('open', { type, id: `${type}-1` }) }) })
    todayCards.add('test', { ...card('a', 10, async () => null), component: asks('thing') })
    todayCards.add('test', { ...card('b', 20, async () => null), component: asks('gone') })
    const { w, router } = await page()
    await w.find('[data-card="thing"]').trigger('click')
    await w.find('[data-card="gone"]').trigger('click')
    await flushPromises()
    expect(opened).toEqual(['thing-1'])
    expect(router.currentRoute.value.path).toBe('/today')
    off()
  })

  it('reads each card once as it is shown, a card that arrives or whose store starts on its own, and all of them when one asks', async () => {
    const reads: string[] = []
    const started = ref(false)
    const counted = (id: string, more: Partial<TodayCard> = {}) => card(id, 10, async () => (reads.push(id), id), more)
    todayCards.add('test', counted('tasks'))
    todayCards.add('test', counted('events', { refreshKey: () => started.value }))
    const { w } = await page(true)
    expect(reads.sort()).toEqual(['events', 'tasks'])
    reads.length = 0
    todayCards.add('test', counted('notes'))
    await flushPromises()
    expect(reads).toEqual(['notes'])
    reads.length = 0
    started.value = true
    await flushPromises()
    expect(reads).toEqual(['events'])
    reads.length = 0
    const ask = defineComponent({ emits: ['changed'], setup: (_, { emit }) => () => h('button', { class: 'ask', onClick: () => (emit('changed'), emit('changed')) }) })
    todayCards.add('test', card('asker', 5, async () => (reads.push('asker'), null), { component: ask }))
    await flushPromises()
    reads.length = 0
    await w.find('.ask').trigger('click')
    await flushPromises()
    expect(reads.sort()).toEqual(['asker', 'events', 'notes', 'tasks'])
    expect(w.findAll('[data-card]').map((c) => c.text())).toEqual(['"tasks"', '"events"', '"notes"'])
  })

  it('shown again, reads only the cards whose feature may have written, whose read failed, and all in another language', async () => {
    setBackend({ invoke: async () => 1 })
    const reads: string[] = []
    let eventsFail = true
    todayCards.add('test.tasks', card('tasks', 10, async () => (reads.push('tasks'), 't')))
    todayCards.add('test.notes', card('notes', 20, async () => (reads.push('notes'), 'n')))
    todayCards.add('test.events', card('events', 30, async () => (reads.push('events'), eventsFail ? Promise.reject(new Error('busy')) : 'e')))
    const onToday = ref(true)
    const other = defineComponent({ render: () => h('p', 'elsewhere') })
    const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:any(.*)', component: { render: () => null } }] })
    await router.push('/today')
    const w = mount(defineComponent({ setup: () => () => h(KeepAlive, null, [onToday.value ? h(TodayView) : h(other)]) }), { global: { plugins: [router] } })
    shown.push(w)
    const away = async (meanwhile: () => Promise<unknown> = async () => {}) => {
      onToday.value = false
      await flushPromises()
      await meanwhile()
      reads.length = 0
      onToday.value = true
      await flushPromises()
      return reads.sort()
    }
    await flushPromises()
    expect(reads.sort()).toEqual(['events', 'notes', 'tasks'])
    eventsFail = false
    expect(await away()).toEqual(['events'])
    expect(await away()).toEqual([])
    // A read and a write of the settings of another feature leave the cards as they were.
    expect(await away(() => Promise.all([invoke('db_query', { pluginId: 'test.tasks', sql: 'SELECT 1', params: [] }), invoke('plugin_setting_get', { pluginId: 'test.tasks', key: 'k' })]))).toEqual([])
    expect(await away(() => invoke('db_execute', { pluginId: 'test.tasks', sql: 'UPDATE tasks SET title = ?', params: ['x'] }))).toEqual(['tasks'])
    // Statements that changed no row changed nothing.
    setBackend({ invoke: async (cmd: string) => (cmd === 'db_execute' ? 0 : [0, 0]) })
    expect(await away(() => Promise.all([
      invoke('db_execute', { pluginId: 'test.tasks', sql: 'DELETE FROM tasks WHERE id = ?', params: ['gone'] }),
      invoke('db_execute_batch', { pluginId: 'test.notes', statements: [{ sql: 'DELETE FROM notes' }, { sql: 'DELETE FROM tags' }] }),
    ]))).toEqual([])
    expect(await away(() => invoke('db_migrate', { pluginId: 'test.events', sql: 'CREATE TABLE t (a)' }))).toEqual(['events'])
    // A write that failed may have written part of it.
    setBackend({ invoke: async () => Promise.reject('disk full') })
    expect(await away(() => invoke('plugin_setting_set', { pluginId: 'test.notes', key: 'k', value: 1 } as never).catch(() => null))).toEqual(['notes'])
    reads.length = 0
    currentLanguage.value = 'vi'
    await flushPromises()
    expect(reads.sort()).toEqual(['events', 'notes', 'tasks'])
    currentLanguage.value = 'en'
    await flushPromises()
    expect(w.findAll('[data-card]').map((c) => c.text())).toEqual(['"t"', '"n"', '"e"'])
  })
})
