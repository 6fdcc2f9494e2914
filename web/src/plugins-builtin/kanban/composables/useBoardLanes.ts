// The board's swimlane rows: which rows are drawn (one without rows), each
// row's name and colour (priority, due date or label), the rows collapsed on
// this board (kept per board in local storage), and the cards of one cell.
import { computed, ref, watch } from 'vue'
import { t, type MessageKey } from '@/i18n'
import type { useKanbanStore } from '../store'

const PRIO_LANE: Record<string, { key: MessageKey; color: string }> = {
  'p:high': { key: 'priority.high', color: 'var(--danger)' },
  'p:medium': { key: 'priority.medium', color: 'var(--warning)' },
  'p:low': { key: 'priority.low', color: 'var(--success)' },
  'p:none': { key: 'kanban.noPriority', color: 'var(--fg-soft)' },
}
const DUE_LANE: Record<string, { key: MessageKey; color: string }> = {
  'd:overdue': { key: 'kanban.dueOverdue', color: 'var(--danger)' },
  'd:today': { key: 'kanban.dueToday', color: 'var(--warning)' },
  'd:week': { key: 'kanban.dueWeek', color: 'var(--fg-soft)' },
  'd:later': { key: 'kanban.laneDueLater', color: 'var(--fg-soft)' },
  'd:none': { key: 'kanban.dueNone', color: 'var(--fg-soft)' },
}

const collapseKey = (board: string) => `zelk:kanban-lanes-collapsed:${board}`

export const cellKey = (col: string, lane: string) => `${col}|${lane}`

export function useBoardLanes(store: ReturnType<typeof useKanbanStore>) {
  const withRows = computed(() => store.swimlane !== 'none')
  const collapsed = ref<Set<string>>(new Set())
  watch(
    () => store.activeBoardId,
    (board) => {
      let set = new Set<string>()
      if (board) {
        try {
          const v: unknown = JSON.parse(localStorage.getItem(collapseKey(board)) ?? '[]')
          if (Array.isArray(v)) set = new Set(v.filter((x): x is string => typeof x === 'string'))
        } catch {
          /* unreadable: none collapsed */
        }
      }
      collapsed.value = set
    },
    { immediate: true },
  )

  function setCollapsed(lane: string, on: boolean) {
    const next = new Set(collapsed.value)
    if (on) next.add(lane)
    else next.delete(lane)
    collapsed.value = next
    if (store.activeBoardId) {
      try {
        localStorage.setItem(collapseKey(store.activeBoardId), JSON.stringify([...next]))
      } catch {
        /* kept for this page only */
      }
    }
  }

  function laneInfo(key: string): { name: string; color: string } {
    const fixed = PRIO_LANE[key] ?? DUE_LANE[key]
    if (fixed) return { name: t(fixed.key), color: fixed.color }
    if (key === 'l:') return { name: t('kanban.noLabel'), color: 'var(--fg-soft)' }
    const label = store.labels.find((l) => `l:${l.id}` === key)
    return label ? { name: label.name || t('kanban.unnamedLabel'), color: label.color } : { name: '', color: 'var(--fg-soft)' }
  }

  const rowsToDraw = computed(() => (withRows.value ? store.lanes : ['']))
  const cellCards = (col: string, lane: string) => store.visibleCardsByCell[cellKey(col, lane)] ?? []

  return { withRows, collapsed, setCollapsed, laneInfo, rowsToDraw, cellCards }
}
