// The journal's card of the Today page: today's page (its mood and the start
// of its text), or that the journal is locked, or nothing written yet. The
// card reads the day's page alone, once the journal has started: the store's
// list holds every page written, which at tens of thousands of pages took
// most of the start of the Today page to read.
import { defineAsyncComponent, shallowRef } from 'vue'
import type { TodayCard } from '@/plugins/extensions/today'
import type { JournalEntry } from './model'
import { journalRuntime } from './runtime'
import type { useJournalStore } from './store'

const loaded = shallowRef<ReturnType<typeof useJournalStore> | null>(null)

export const journalTodayCard: TodayCard<JournalEntry | null> = {
  id: 'journal',
  order: 50,
  component: defineAsyncComponent(() => import('./views/JournalTodayCard.vue')),
  async load(day) {
    const store = (await import('./store')).useJournalStore()
    loaded.value = store
    const svc = journalRuntime.started()
    const page = svc ? await svc.getByDate(day) : null
    return page && !page.deletedAt ? page : null
  },
  refreshKey: () => loaded.value?.serviceReady,
}
