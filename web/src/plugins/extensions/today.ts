// The Today page's cards: each feature with something for the day registers
// one (through its plugin context). The page reads every card's part of the
// day together (at start, when shown again and when a card asks), draws the
// cards in their order, and adds their figures to the greeting's counters.
import type { Component } from 'vue'
import type { MessageKey } from '@/i18n'
import { contributions } from './owned'

export interface TodayCounter {
  /** Place in the counters line: due tasks 10, due cards 20, events 30, tasks done 40. */
  order: number
  text: string
  testId?: string
}

export interface TodaySummary {
  /** Items past their day: the counters line starts with these, added up over the cards. */
  overdue?: number
  counters?: TodayCounter[]
  /** Whether the card holds something for the day (then the page is not "calm"). */
  busy?: boolean
}

export interface TodayCard<D = unknown> {
  id: string
  order: number
  /** Reads the card's part of the day; a failure leaves the card its empty part (null). */
  load(day: string): Promise<D>
  /**
   * The card, drawn with `day` (date key), `now` (ms) and `data` (what `load`
   * answered, null after a failure); it emits `changed` to read the day again
   * and `open` with a route, or with an item ({type, id}) that its link type
   * opens (the card on its board, the contact, the note selected).
   */
  component: Component
  /** The card's part of the counters; may read the feature's store (it is asked again as that changes). */
  summary?(data: D | null, day: string): TodaySummary
  /** A "+ New …" button in the page's header. */
  action?: { label: MessageKey; route: string }
  /** A value whose change reads the day again (a store that started meanwhile). */
  refreshKey?(): string | number | boolean | null | undefined
}

/** What a card asks the page to open: a route, or an item of a link type. */
export type TodayOpen = string | { type: string; id: string }

export const todayCards = contributions<TodayCard>((c) => c.id)
