// The kanban cards in the trash, as the trash's source of this feature.
import { KanbanSquare } from 'lucide-vue-next'
import { t } from '@/i18n'
import type { TrashItem, TrashSource } from '@/plugins/extensions/trash'
import type { Card } from './kanbanService'

export const cardTrashItem = (c: Pick<Card, 'id' | 'title' | 'deletedAt'>): TrashItem => ({ id: c.id, title: c.title.trim() || t('common.untitledCard'), deletedAt: c.deletedAt })

export const kanbanTrash: TrashSource = {
  id: 'kanban',
  label: 'trash.kanban',
  icon: KanbanSquare,
  order: 30,
  async open() {
    const kanban = (await import('./store')).useKanbanStore()
    return {
      ready: () => kanban.serviceReady,
      load: () => kanban.loadTrashed(),
      items: () => kanban.trashedCards.map(cardTrashItem),
      restore: (id) => kanban.restoreCard(id),
      purge: (id) => kanban.permanentDeleteCard(id),
    }
  },
}
