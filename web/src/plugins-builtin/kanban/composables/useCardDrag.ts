// Moving a card by mouse: a press becomes a drag after 6 px; the cells and
// their cards are measured once per drag (again after the board scrolls),
// the pointer is followed once per frame, and the drop lands the card before
// the card under the pointer or at the cell's end. A drop that changes the
// due-date row is refused (due dates set that row), and a drop whose row the
// card does not keep says where it went.
import { onBeforeUnmount, ref, type Ref } from 'vue'
import { t } from '@/i18n'
import type { Card } from '../kanbanService'
import type { useKanbanStore } from '../store'

interface CellBox {
  key: string
  col: string
  lane: string
  rect: DOMRect
  cards: { id: string; mid: number }[]
}

export interface CardDrag {
  card: Card
  x: number
  y: number
  target: string | null
  before: string | null
  blocked: boolean
  lineY: number | null
}

export interface CardDragHooks {
  /** The index in the column's cards (without the card) where it lands before `before`, or after the cell's end. */
  indexBefore: (card: Card, col: string, lane: string, before: Card | undefined) => number
  withRows: () => boolean
  laneName: (lane: string) => string
  /** Tells screen readers (announce) and the user (notice). */
  announce: (text: string) => void
  notice: (text: string) => void
  fail: (err: unknown) => void
}

export function useCardDrag(store: ReturnType<typeof useKanbanStore>, boardEl: Ref<HTMLElement | null>, hooks: CardDragHooks) {
  const drag = ref<CardDrag | null>(null)
  let press: { card: Card; x: number; y: number } | null = null
  let boxes: CellBox[] = []
  let boardRect: DOMRect | null = null
  let stale = true
  let frame = 0
  // The click that ends a drag does not open the card.
  let justDragged = false

  function measure() {
    const el = boardEl.value
    if (!el || !drag.value) return
    boardRect = el.getBoundingClientRect()
    boxes = [...el.querySelectorAll<HTMLElement>('[data-cell]')].map((c) => {
      const [col, lane] = (c.dataset.cell ?? '|').split('|') as [string, string]
      return {
        key: c.dataset.cell ?? '',
        col,
        lane,
        rect: c.getBoundingClientRect(),
        cards: [...c.querySelectorAll<HTMLElement>('[data-card-id]')]
          .filter((k) => k.dataset.cardId !== drag.value!.card.id)
          .map((k) => {
            const r = k.getBoundingClientRect()
            return { id: k.dataset.cardId ?? '', mid: r.top + r.height / 2 }
          }),
      }
    })
    stale = false
  }

  function track(x: number, y: number) {
    if (!drag.value) return
    if (stale) measure()
    const inBoard = boardRect && x >= boardRect.left && x <= boardRect.right && y >= boardRect.top && y <= boardRect.bottom
    const box = inBoard ? boxes.find((b) => x >= b.rect.left && x <= b.rect.right && y >= b.rect.top && y <= b.rect.bottom) : undefined
    let before: string | null = null
    let lineY: number | null = null
    if (box) {
      const hit = box.cards.find((c) => c.mid > y)
      before = hit?.id ?? null
      lineY = (hit ? hit.mid - 4 : (box.cards.at(-1)?.mid ?? box.rect.top) + 24) - box.rect.top
    }
    const own = store.cardLaneKeys[drag.value.card.id] ?? ''
    drag.value = { ...drag.value, x, y, target: box?.key ?? null, before, lineY, blocked: !!box && store.swimlane === 'due' && box.lane !== own }
  }

  function onPointerDown(e: PointerEvent, card: Card) {
    if (e.button !== 0) return
    press = { card, x: e.clientX, y: e.clientY }
    window.addEventListener('pointermove', onPointerMove)
    window.addEventListener('pointerup', onPointerUp)
  }

  function onPointerMove(e: PointerEvent) {
    if (!press) return
    if (!drag.value) {
      if (Math.abs(e.clientX - press.x) <= 6 && Math.abs(e.clientY - press.y) <= 6) return
      drag.value = { card: press.card, x: e.clientX, y: e.clientY, target: null, before: null, blocked: false, lineY: null }
      stale = true
    }
    const { clientX, clientY } = e
    if (frame) return
    frame = requestAnimationFrame(() => {
      frame = 0
      track(clientX, clientY)
    })
  }

  function onPointerUp(e: PointerEvent) {
    void finishDrag(e)
  }

  async function finishDrag(e: PointerEvent) {
    window.removeEventListener('pointermove', onPointerMove)
    window.removeEventListener('pointerup', onPointerUp)
    press = null
    if (frame) cancelAnimationFrame(frame)
    frame = 0
    const d = drag.value
    if (!d) return
    track(e.clientX, e.clientY)
    const final = drag.value!
    drag.value = null
    justDragged = true
    setTimeout(() => (justDragged = false), 0)
    if (!final.target) return
    const [col, lane] = final.target.split('|') as [string, string]
    if (final.blocked) {
      hooks.announce(t('kanban.laneDueLocked'))
      hooks.notice(t('kanban.laneDueLocked'))
      return
    }
    const card = d.card
    const before = final.before ? store.cards.find((c) => c.id === final.before) : undefined
    try {
      await store.moveCardToCell(card.id, col, lane, hooks.indexBefore(card, col, lane, before))
    } catch (err) {
      hooks.fail(err)
      return
    }
    const landed = store.cardLaneKeys[card.id] ?? ''
    if (hooks.withRows() && landed !== lane) {
      const text = t('kanban.laneLandedElsewhere', { lane: hooks.laneName(landed) })
      hooks.announce(text)
      hooks.notice(text)
    }
  }

  function onBoardScroll() {
    stale = true
  }

  onBeforeUnmount(() => {
    window.removeEventListener('pointermove', onPointerMove)
    window.removeEventListener('pointerup', onPointerUp)
  })

  return { drag, onPointerDown, onBoardScroll, wasJustDragged: () => justDragged }
}
