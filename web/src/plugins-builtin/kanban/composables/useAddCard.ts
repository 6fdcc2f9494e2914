// Adding cards: one cell at a time shows the title field (opening a
// collapsed row first); Enter adds the card there and keeps the field for the
// next, an empty title or Escape closes it. Titles typed back to back are
// added in order, one at a time, and what is typed while one is saving stays
// in the field. The "new card" command adds in the first column, asking for a
// board first when there is none. In the due-date rows cards are added only
// to the row without a date.
import { nextTick, ref, watch, type Ref } from 'vue'
import { useEntryQueue } from '@/ui/composables/useEntryQueue'
import { DEFAULT_LANE } from '../lanes'
import { cellKey } from './useBoardLanes'
import type { useKanbanStore } from '../store'

export interface AddCardHooks {
  withRows: Ref<boolean>
  collapsed: Ref<Set<string>>
  setCollapsed: (lane: string, value: boolean) => void
  openNewBoard: () => unknown
  fail: (err: unknown) => void
}

const focusField = () => document.querySelector<HTMLInputElement>('[data-testid="kb-new-card"]')?.focus()

export function useAddCard(store: ReturnType<typeof useKanbanStore>, hooks: AddCardHooks) {
  const { withRows, collapsed, setCollapsed, openNewBoard, fail } = hooks
  const addingIn = ref<string | null>(null)
  const newCardTitle = ref('')
  // The cell the next line is sent to (the field lives in one cell at a time).
  let target = { col: '', lane: '' }
  const queue = useEntryQueue({
    text: newCardTitle,
    prepare: (title) => ({ ...target, title }),
    // No card made (the feature not started yet) counts as a failure: the title comes back.
    save: async (card) => (await store.createCard(card.col, card.title, withRows.value ? card.lane : undefined)) !== undefined,
    onError: fail,
    afterSave: async () => {
      await nextTick()
      focusField()
    },
  })
  const canAddIn = (lane: string) => store.swimlane !== 'due' || lane === 'd:none'

  async function openAdd(col: string, lane: string) {
    if (collapsed.value.has(lane)) setCollapsed(lane, false)
    addingIn.value = cellKey(col, lane)
    newCardTitle.value = ''
    await nextTick()
    focusField()
  }
  function submitCard(col: string, lane: string) {
    if (!newCardTitle.value.trim()) {
      addingIn.value = null
      return
    }
    target = { col, lane }
    queue.submit()
  }
  watch(
    () => store.addCardTick,
    async () => {
      if (store.boards.length === 0) return openNewBoard()
      if (store.columns.length === 0 && store.activeBoardId) await store.loadBoard(store.activeBoardId).catch(fail)
      const first = store.columns[0]
      if (first) await openAdd(first.id, withRows.value ? DEFAULT_LANE[store.swimlane] : '')
    },
  )

  return { addingIn, newCardTitle, canAddIn, openAdd, submitCard }
}
