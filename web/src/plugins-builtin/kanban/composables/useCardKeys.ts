// A card's keys on the board: Enter or Space opens it, the menu key or
// Shift+F10 opens its menu, Alt+←/→ moves it to the next column (same row,
// same place), Alt+↑/↓ within its cell and Shift+Alt+↑/↓ to the next row
// (refused in the due-date rows, which the dates set). After a move the card
// keeps the focus and its new place is announced.
import { nextTick, type Ref } from 'vue'
import { t } from '@/i18n'
import type { Card } from '../kanbanService'
import type { useKanbanStore } from '../store'

export interface CardKeyHooks {
  withRows: Ref<boolean>
  rowsToDraw: Ref<string[]>
  collapsed: Ref<Set<string>>
  setCollapsed: (lane: string, value: boolean) => void
  cellCards: (col: string, lane: string) => Card[]
  laneName: (lane: string) => string
  openContext: (card: Card, x: number, y: number) => void
  announce: (text: string) => void
  fail: (err: unknown) => void
}

export function useCardKeys(store: ReturnType<typeof useKanbanStore>, hooks: CardKeyHooks) {
  const { withRows, rowsToDraw, collapsed, setCollapsed, cellCards, laneName, announce, fail } = hooks

  const columnName = (id: string) => store.columns.find((c) => c.id === id)?.name ?? ''
  /** The index in the column's cards (without the card) where it lands before `before`, or after the cell's end. */
  function indexBefore(card: Card, col: string, lane: string, before: Card | undefined): number {
    const list = (store.cardsByColumn[col] ?? []).filter((c) => c.id !== card.id)
    if (!before) return store.cellEnd(col, lane, card.id)
    const i = list.findIndex((c) => c.id === before.id)
    return i < 0 ? store.cellEnd(col, lane, card.id) : i
  }
  async function afterMove(card: Card) {
    await nextTick()
    // The card drawn in its new place gets the focus back, unless the user
    // has moved the focus meanwhile (the move's write can take a while): the
    // next key must go where the user put it.
    const now = document.activeElement
    if (!now || now === document.body || !now.isConnected) document.querySelector<HTMLElement>(`[data-card-id="${card.id}"]`)?.focus()
    const lane = store.cardLaneKeys[card.id] ?? ''
    const cell = cellCards(card.columnId, lane)
    const pos = cell.findIndex((c) => c.id === card.id) + 1
    const params = { title: card.title || t('kanban.card'), column: columnName(card.columnId), pos, total: cell.length }
    announce(withRows.value ? t('kanban.cardMovedLaneAnnounce', { ...params, lane: laneName(lane) }) : t('kanban.cardMovedAnnounce', params))
  }
  async function moveToCell(card: Card, col: string, lane: string) {
    const from = cellCards(card.columnId, store.cardLaneKeys[card.id] ?? '')
    const at = from.findIndex((c) => c.id === card.id)
    const target = cellCards(col, lane).filter((c) => c.id !== card.id)
    const r = await store.moveCardToCell(card.id, col, lane, indexBefore(card, col, lane, target[at]))
    if (r === 'blocked') return announce(t('kanban.laneDueLocked'))
    await afterMove(card)
  }
  async function onCardKey(e: KeyboardEvent, card: Card, colIndex: number, lane: string) {
    if (e.target !== e.currentTarget) return
    if ((e.key === 'Enter' || e.key === ' ') && !e.altKey) {
      e.preventDefault()
      store.activeCardId = card.id
      return
    }
    if (e.key === 'ContextMenu' || (e.shiftKey && e.key === 'F10')) {
      e.preventDefault()
      const r = (e.currentTarget as HTMLElement).getBoundingClientRect()
      hooks.openContext(card, r.left + 12, r.top + 12)
      return
    }
    if (!e.altKey) return
    if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') {
      e.preventDefault()
      const next = store.columns[colIndex + (e.key === 'ArrowLeft' ? -1 : 1)]
      if (next) await moveToCell(card, next.id, lane).catch(fail)
      return
    }
    if (e.key !== 'ArrowUp' && e.key !== 'ArrowDown') return
    e.preventDefault()
    const up = e.key === 'ArrowUp'
    if (e.shiftKey) {
      if (!withRows.value) return
      if (store.swimlane === 'due') return announce(t('kanban.laneDueLocked'))
      const li = rowsToDraw.value.indexOf(lane)
      const nextLane = rowsToDraw.value[li + (up ? -1 : 1)]
      if (nextLane === undefined) return
      if (collapsed.value.has(nextLane)) setCollapsed(nextLane, false)
      await moveToCell(card, card.columnId, nextLane).catch(fail)
      return
    }
    const cell = cellCards(card.columnId, lane)
    const i = cell.findIndex((c) => c.id === card.id)
    const j = i + (up ? -1 : 1)
    if (i < 0 || j < 0 || j >= cell.length) return
    const list = (store.cardsByColumn[card.columnId] ?? []).filter((c) => c.id !== card.id)
    const neighbour = list.findIndex((c) => c.id === cell[j]!.id)
    await store.moveCard(card.id, card.columnId, up ? neighbour : neighbour + 1).catch(fail)
    await afterMove(card)
  }

  return { indexBefore, onCardKey }
}
