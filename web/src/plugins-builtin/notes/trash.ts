// The notes in the trash, as the trash's source of this feature.
import { FileText } from 'lucide-vue-next'
import { t } from '@/i18n'
import type { TrashItem, TrashSource } from '@/plugins/extensions/trash'
import type { Note } from './service'

export const noteTrashItem = (n: Pick<Note, 'id' | 'title' | 'deletedAt'>): TrashItem => ({ id: n.id, title: n.title.trim() || t('common.untitled'), deletedAt: n.deletedAt })

export const notesTrash: TrashSource = {
  id: 'notes',
  label: 'trash.notes',
  icon: FileText,
  order: 10,
  async open() {
    const notes = (await import('./store')).useNotesStore()
    return {
      ready: () => notes.serviceReady,
      load: () => notes.loadTrashed(),
      items: () => notes.trashedNotes.map(noteTrashItem),
      restore: (id) => notes.restoreNote(id),
      purge: (id) => notes.permanentDeleteNote(id),
    }
  },
}
