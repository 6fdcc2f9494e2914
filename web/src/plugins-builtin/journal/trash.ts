// The journal pages in the trash, each with its word count, as the trash's
// source of this feature.
import { BookOpen } from 'lucide-vue-next'
import { t } from '@/i18n'
import type { TrashItem, TrashSource } from '@/plugins/extensions/trash'
import type { JournalEntry } from './model'

export const entryTrashItem = (e: Pick<JournalEntry, 'id' | 'date' | 'wordCount' | 'deletedAt'>): TrashItem => ({
  id: e.id,
  title: e.date,
  deletedAt: e.deletedAt,
  after: e.wordCount ? t('trash.words', { n: e.wordCount }) : '',
})

export const journalTrash: TrashSource = {
  id: 'journal',
  label: 'trash.journal',
  icon: BookOpen,
  order: 50,
  async open() {
    const journal = (await import('./store')).useJournalStore()
    return {
      ready: () => journal.serviceReady,
      load: () => journal.loadTrashed(),
      items: () => journal.trashedEntries.map(entryTrashItem),
      restore: (id) => journal.restoreEntry(id),
      purge: (id) => journal.permanentDeleteEntry(id),
    }
  },
}
