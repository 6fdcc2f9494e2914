// A card moved by the keyboard gets the focus back in its new place, unless
// the user has put the focus elsewhere while the move was being written.
import { describe, it, expect, afterEach } from 'vitest'
import { ref } from 'vue'
import { useCardKeys } from '@/plugins-builtin/kanban/composables/useCardKeys'
import type { Card } from '@/plugins-builtin/kanban/kanbanService'

afterEach(() => {
  document.body.innerHTML = ''
})

function board() {
  const card = { id: 'c1', columnId: 'todo', title: 'Gọi cho Minh', sortOrder: 0 } as Card
  let release: () => void = () => undefined
  const store = {
    columns: [{ id: 'todo', name: 'To do' }, { id: 'doing', name: 'In progress' }],
    cardsByColumn: { todo: [card], doing: [] } as Record<string, Card[]>,
    cardLaneKeys: {} as Record<string, string>,
    cellEnd: () => 0,
    // The write answers when the test says.
    moveCardToCell: (_id: string, col: string) =>
      new Promise<'ok'>((resolve) => {
        card.columnId = col
        release = () => resolve('ok')
      }),
  }
  const keys = useCardKeys(store as never, {
    withRows: ref(false),
    rowsToDraw: ref([]),
    collapsed: ref(new Set<string>()),
    setCollapsed: () => undefined,
    cellCards: (col: string) => (card.columnId === col ? [card] : []),
    laneName: () => '',
    openContext: () => undefined,
    announce: () => undefined,
    fail: (err) => {
      throw err
    },
  })
  document.body.innerHTML = '<div data-card-id="c1" tabindex="0"></div><div id="other" tabindex="0"></div>'
  const tile = document.querySelector<HTMLElement>('[data-card-id="c1"]')!
  return { card, keys, tile, release: () => release() }
}

describe('keyboard moves and the focus', () => {
  it.each([
    ['the moved card, when the focus fell to the page', null, 'c1'],
    ['the element the user focused meanwhile', 'other', 'other'],
  ])('after the write, the focus is on %s', async (_what, focusMeanwhile, want) => {
    const { card, keys, tile, release } = board()
    tile.focus()
    const e = new KeyboardEvent('keydown', { key: 'ArrowRight', altKey: true })
    Object.defineProperty(e, 'target', { value: tile })
    Object.defineProperty(e, 'currentTarget', { value: tile })
    const moved = keys.onCardKey(e, card, 0, '')
    // The tile is drawn again in its new cell: the focus falls to the page, or the user moves it.
    tile.blur()
    if (focusMeanwhile) document.getElementById(focusMeanwhile)!.focus()
    release()
    await moved
    const active = document.activeElement as HTMLElement
    expect(active.dataset.cardId ?? active.id).toBe(want)
  })
})
