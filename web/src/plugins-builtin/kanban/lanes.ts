// Pure rules of the board: the card filter, swimlane keys and rows, and the
// plan of label or priority changes when a card moves to another row.
import { addDays, daysBetween, foldForSearch, mondayOf } from '@/services/dates'
import type { Card, Label, Priority, SwimlaneMode } from './kanbanService'

export type DueChoice = 'any' | 'overdue' | 'today' | 'week' | 'none'
export const DUE_CHOICES: readonly DueChoice[] = ['any', 'overdue', 'today', 'week', 'none']
export const PRIORITY_LANES: readonly Priority[] = ['high', 'medium', 'low', 'none']
export const DUE_BUCKETS = ['overdue', 'today', 'week', 'later', 'none'] as const
export type DueBucket = (typeof DUE_BUCKETS)[number]

export interface CardFilter {
  text: string
  labelIds: string[]
  priorities: Priority[]
  due: DueChoice
}
export const emptyFilter = (): CardFilter => ({ text: '', labelIds: [], priorities: [], due: 'any' })
export const isFilterActive = (f: CardFilter): boolean => f.text.trim() !== '' || f.labelIds.length > 0 || f.priorities.length > 0 || f.due !== 'any'

const sundayOf = (today: string) => addDays(mondayOf(today), 6)

export function cardPasses(card: Card, f: CardFilter, cardLabels: readonly string[], today: string): boolean {
  const words = foldForSearch(f.text).split(/\s+/).filter((w) => w !== '')
  if (words.length > 0) {
    const hay = foldForSearch(`${card.title}\n${card.description}`)
    if (!words.every((w) => hay.includes(w))) return false
  }
  if (f.labelIds.length > 0 && !f.labelIds.some((id) => cardLabels.includes(id))) return false
  if (f.priorities.length > 0 && !f.priorities.includes(card.priority)) return false
  if (f.due === 'any') return true
  const due = card.dueDate?.slice(0, 10) ?? null
  if (f.due === 'none') return due === null
  if (due === null) return false
  const d = daysBetween(today, due)
  if (f.due === 'overdue') return d < 0
  if (f.due === 'today') return d === 0
  return due >= mondayOf(today) && due <= sundayOf(today)
}

export function dueBucket(dueDate: string | null, today: string): DueBucket {
  if (!dueDate) return 'none'
  const due = dueDate.slice(0, 10)
  const d = daysBetween(today, due)
  if (d < 0) return 'overdue'
  if (d === 0) return 'today'
  return due <= sundayOf(today) ? 'week' : 'later'
}

/** The row of a card: its priority, its first label in board order, or its due bucket. */
export function laneKeyOf(card: Card, mode: SwimlaneMode, cardLabels: readonly string[], labelOrder: readonly string[], today: string): string {
  switch (mode) {
    case 'priority':
      return `p:${(PRIORITY_LANES as readonly string[]).includes(card.priority) ? card.priority : 'none'}`
    case 'label':
      return `l:${labelOrder.find((id) => cardLabels.includes(id)) ?? ''}`
    case 'due':
      return `d:${dueBucket(card.dueDate, today)}`
    default:
      return ''
  }
}

/** The rows to draw for a mode; due rows only where a card has them, except "no due date". */
export function lanesFor(mode: SwimlaneMode, labels: readonly Label[], present: ReadonlySet<string>): string[] {
  switch (mode) {
    case 'priority':
      return PRIORITY_LANES.map((p) => `p:${p}`)
    case 'label':
      return [...labels.map((l) => `l:${l.id}`), 'l:']
    case 'due':
      return DUE_BUCKETS.map((b) => `d:${b}`).filter((k) => k === 'd:none' || present.has(k))
    default:
      return ['']
  }
}

export const DEFAULT_LANE: Record<SwimlaneMode, string> = { none: '', priority: 'p:none', label: 'l:', due: 'd:none' }

export type LanePlan = { blocked: true } | { blocked: false; priority?: Priority; remove?: string; add?: string }

/** What must change on a card so that it belongs to another row. */
export function lanePlan(mode: SwimlaneMode, from: string, to: string, cardLabels: readonly string[]): LanePlan {
  if (mode === 'none' || from === to) return { blocked: false }
  if (mode === 'due') return { blocked: true }
  if (mode === 'priority') {
    const p = to.slice(2) as Priority
    return (PRIORITY_LANES as readonly string[]).includes(p) ? { blocked: false, priority: p } : { blocked: false }
  }
  const fromLabel = from.slice(2)
  const toLabel = to.slice(2)
  const plan: LanePlan = { blocked: false }
  if (fromLabel !== '' && fromLabel !== toLabel) plan.remove = fromLabel
  if (toLabel !== '' && !cardLabels.includes(toLabel)) plan.add = toLabel
  return plan
}

/** An element id for a lane key: characters other than ASCII letters, digits and "-" as "_" and their code in hex. */
export const laneElementId = (key: string): string =>
  `kb-lane-${[...key].map((c) => (/[A-Za-z0-9-]/.test(c) ? c : `_${c.codePointAt(0)!.toString(16)}`)).join('')}`
