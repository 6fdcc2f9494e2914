// A card's context menu (right click, the menu key or Shift+F10): open it in
// its dialog, archive it, or move it to the trash after a confirmation.
import { computed, ref } from 'vue'
import { t } from '@/i18n'
import { confirmDialog } from '@/services/confirm'
import type { MenuItem } from '@/ui/types'
import type { Card } from '../kanbanService'
import type { useKanbanStore } from '../store'

export function useCardMenu(store: ReturnType<typeof useKanbanStore>, fail: (err: unknown) => void) {
  const menu = ref<{ card: Card; x: number; y: number } | null>(null)
  const menuItems = computed<MenuItem[]>(() => [
    { id: 'open', label: t('kanban.openCard') },
    { id: 'archive', label: t('kanban.archiveCard') },
    { id: 'd', divider: true },
    { id: 'delete', label: t('kanban.deleteCard'), danger: true },
  ])
  function openContext(card: Card, x: number, y: number) {
    menu.value = { card, x, y }
  }
  async function onMenu(id: string) {
    const card = menu.value?.card
    menu.value = null
    if (!card) return
    if (id === 'open') store.activeCardId = card.id
    else if (id === 'archive') await store.archiveCard(card.id).catch(fail)
    else if (id === 'delete') {
      if (await confirmDialog({ title: t('kanban.deleteCard2'), message: `“${card.title || t('common.untitled')}” ${t('kanban.cardToTrash')}`, danger: true }))
        await store.deleteCard(card.id).catch(fail)
    }
  }

  return { menu, menuItems, openContext, onMenu }
}
