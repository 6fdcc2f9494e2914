// The journal's card of the Today page: today's page (its mood and the start
// of its text), or that the journal is locked, or nothing written yet; the
// store's list is read once it has started.
import { defineAsyncComponent, shallowRef } from 'vue'
import type { TodayCard } from '@/plugins/extensions/today'
import type { useJournalStore } from './store'

const loaded = shallowRef<ReturnType<typeof useJournalStore> | null>(null)

export const journalTodayCard: TodayCard<null> = {
  id: 'journal',
  order: 50,
  component: defineAsyncComponent(() => import('./views/JournalTodayCard.vue')),
  async load() {
    const store = (await import('./store')).useJournalStore()
    loaded.value = store
    if (store.serviceReady && store.entries.length === 0) await store.loadList()
    return null
  },
  refreshKey: () => loaded.value?.serviceReady,
}
