// The kanban store: boards, the active board's columns, cards, labels and
// checklist figures, the open card, trash and archive, the per-board filter
// and the swimlane rows. It changes its lists first, then writes through the
// two services.
import { defineStore } from 'pinia'
import { computed, ref, shallowRef, watch } from 'vue'
import { t } from '@/i18n'
import { compareOrdered, insertPosition, todayKey, useToday } from '@/services/dates'
import { registerSyncHandler, toSyncRecord, type SyncRecord } from '@/services/sync/records'
import { str } from '../rows'
import {
  AUTO_ARCHIVE_OPTIONS,
  KanbanExtrasService,
  KanbanService,
  kanbanPayload,
  type Board,
  type Card,
  type CardChecklistItem,
  type Column,
  type KanbanEntity,
  type Label,
  type Priority,
  type SwimlaneMode,
} from './kanbanService'
import { DEFAULT_LANE, cardPasses, emptyFilter, isFilterActive, lanePlan, laneKeyOf, lanesFor, type CardFilter } from './lanes'
import type { PluginContext } from '@/plugins/context'
import { kanbanRuntime, type KanbanServices } from './runtime'

export { KANBAN_PLUGIN_ID } from './runtime'
type Ctx = Pick<PluginContext, 'settings' | 'notify'>
type CardPatch = Partial<Pick<Card, 'title' | 'description' | 'priority' | 'dueDate'>>

/** The auto-archive age setting as a number of days: an offered value, else a positive whole number, else 0. */
export function autoArchiveDays(value: unknown): number {
  const n = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN
  if ((AUTO_ARCHIVE_OPTIONS as readonly number[]).includes(n)) return n
  return Number.isFinite(n) && n > 0 ? Math.floor(n) : 0
}

export const useKanbanStore = defineStore('kanban', () => {
  const service = shallowRef<KanbanService | null>(kanbanRuntime.started()?.service ?? null)
  const extras = shallowRef<KanbanExtrasService | null>(kanbanRuntime.started()?.extras ?? null)
  let ctx: Ctx | null = null

  const boards = ref<Board[]>([])
  const activeBoardId = ref<string | null>(null)
  const activeCardId = ref<string | null>(null)
  const columns = ref<Column[]>([])
  const cards = ref<Card[]>([])
  const labels = ref<Label[]>([])
  const cardLabels = ref<Record<string, string[]>>({})
  const checklistStats = ref<Record<string, { done: number; total: number }>>({})
  const checklist = ref<CardChecklistItem[]>([])
  const checklistCardId = ref<string | null>(null)
  const trashedCards = ref<Card[]>([])
  let trashRead = false
  const archivedColumns = ref<(Column & { cardCount: number })[]>([])
  const archivedCards = ref<(Card & { columnName: string })[]>([])
  const archivePanelOpen = ref(false)
  const filters = ref<Record<string, CardFilter>>({})
  const addCardTick = ref(0)
  const addBoardTick = ref(0)
  const loading = ref(false)
  const boardsLoaded = ref(false)
  const serviceReady = computed(() => service.value !== null)
  const today = useToday()

  const sortCards = (list: Card[]) => [...list].sort(compareOrdered)
  const activeBoard = computed(() => boards.value.find((b) => b.id === activeBoardId.value) ?? null)
  const activeCard = computed(() => cards.value.find((c) => c.id === activeCardId.value) ?? null)
  const cardsByColumn = computed(() => {
    const out: Record<string, Card[]> = {}
    for (const c of columns.value) out[c.id] = []
    for (const card of cards.value) (out[card.columnId] ??= []).push(card)
    return out
  })
  const labelOrder = computed(() => labels.value.map((l) => l.id))
  const labelsOf = (cardId: string): Label[] => {
    const ids = cardLabels.value[cardId] ?? []
    return labels.value.filter((l) => ids.includes(l.id))
  }
  const activeFilter = computed<CardFilter>(() => (activeBoardId.value ? filters.value[activeBoardId.value] : undefined) ?? emptyFilter())
  const filterActive = computed(() => isFilterActive(activeFilter.value))
  const passes = (card: Card) => cardPasses(card, activeFilter.value, cardLabels.value[card.id] ?? [], today.value)
  const visibleCardsByColumn = computed(() => {
    if (!filterActive.value) return cardsByColumn.value
    const out: Record<string, Card[]> = {}
    for (const [col, list] of Object.entries(cardsByColumn.value)) out[col] = list.filter(passes)
    return out
  })
  const filterCounts = computed(() => {
    let shown = 0
    let total = 0
    for (const c of columns.value) {
      total += cardsByColumn.value[c.id]?.length ?? 0
      shown += visibleCardsByColumn.value[c.id]?.length ?? 0
    }
    return { shown, total }
  })
  const swimlane = computed<SwimlaneMode>(() => activeBoard.value?.swimlane ?? 'none')
  const laneOf = (card: Card) => laneKeyOf(card, swimlane.value, cardLabels.value[card.id] ?? [], labelOrder.value, today.value)
  const cardLaneKeys = computed(() => Object.fromEntries(cards.value.map((c) => [c.id, laneOf(c)])))
  const lanes = computed(() => lanesFor(swimlane.value, labels.value, new Set(Object.values(cardLaneKeys.value))))
  const visibleCardsByCell = computed(() => {
    const out: Record<string, Card[]> = {}
    for (const c of columns.value) for (const lane of lanes.value) out[`${c.id}|${lane}`] = []
    for (const c of columns.value) {
      for (const card of visibleCardsByColumn.value[c.id] ?? []) (out[`${c.id}|${cardLaneKeys.value[card.id] ?? ''}`] ??= []).push(card)
    }
    return out
  })
  const laneCounts = computed(() => {
    const out: Record<string, number> = {}
    for (const c of columns.value) for (const card of visibleCardsByColumn.value[c.id] ?? []) {
      const k = cardLaneKeys.value[card.id] ?? ''
      out[k] = (out[k] ?? 0) + 1
    }
    return out
  })

  function attach(svc: KanbanService, ext: KanbanExtrasService | null, context: Ctx) {
    service.value = svc
    extras.value = ext
    ctx = context
  }

  // ---- boards ---------------------------------------------------------------
  async function loadBoards() {
    const svc = service.value
    if (!svc) return
    boardsLoaded.value = true
    loading.value = true
    try {
      boards.value = await svc.getBoards()
      if (activeBoardId.value && !boards.value.some((b) => b.id === activeBoardId.value)) {
        activeBoardId.value = null
        activeCardId.value = null
        columns.value = []
        cards.value = []
      }
      if (!activeBoardId.value && boards.value[0]) await loadBoard(boards.value[0].id)
    } finally {
      loading.value = false
    }
  }

  // Bumped before and after each write of the open board's cards and
  // columns: a board read that began before one may not hold it (a card moved
  // right after the board opened came back to its old place), so it is read
  // again.
  let boardWrites = 0
  async function boardWrite<T>(write: () => Promise<T>): Promise<T> {
    boardWrites++
    try {
      return await write()
    } finally {
      boardWrites++
    }
  }

  async function loadBoard(id: string) {
    const svc = service.value
    if (!svc) return
    activeBoardId.value = id
    loading.value = true
    try {
      await maybeAutoArchive(id)
      const ext = extras.value
      const read = () =>
        Promise.all([
          svc.getColumns(id),
          svc.getCards(id),
          ext ? ext.getLabels(id).catch(() => []) : Promise.resolve([]),
          ext ? ext.getCardLabelMap(id).catch(() => ({})) : Promise.resolve({}),
          ext ? ext.getChecklistStats(id).catch(() => ({})) : Promise.resolve({}),
        ] as const)
      let began = boardWrites
      let [cols, cs, ls, map, stats] = await read()
      for (let again = 0; began !== boardWrites && again < 3; again++) {
        began = boardWrites
        ;[cols, cs, ls, map, stats] = await read()
      }
      if (activeBoardId.value !== id) return
      columns.value = cols
      cards.value = sortCards(cs)
      labels.value = ls
      cardLabels.value = map
      checklistStats.value = stats
      if (archivePanelOpen.value) await loadArchived()
    } finally {
      if (activeBoardId.value === id) loading.value = false
    }
  }

  const autoArchivedOn = new Map<string, string>()
  async function maybeAutoArchive(boardId: string, force = false) {
    const svc = service.value
    if (!svc) return
    const day = todayKey()
    if (!force && autoArchivedOn.get(boardId) === day) return
    autoArchivedOn.set(boardId, day)
    try {
      const days = autoArchiveDays(ctx ? await ctx.settings.get('autoArchiveDoneDays') : 0)
      if (days > 0) await svc.autoArchiveDone(boardId, days, new Date())
    } catch (err) {
      console.warn('[Kanban] auto-archive failed:', err)
    }
  }

  async function createBoard(name: string) {
    const svc = service.value
    const clean = name.trim()
    if (!svc || !clean) return undefined
    const board = await svc.createBoard(clean)
    boards.value = [...boards.value, board]
    await loadBoard(board.id)
    return board
  }

  async function renameBoard(id: string, name: string) {
    const svc = service.value
    const b = boards.value.find((x) => x.id === id)
    const clean = name.trim()
    if (!svc || !b || !clean || clean === b.name) return
    b.name = clean
    await svc.renameBoard(id, clean)
  }

  async function moveBoard(id: string, dir: 'up' | 'down') {
    const svc = service.value
    const i = boards.value.findIndex((b) => b.id === id)
    const j = dir === 'up' ? i - 1 : i + 1
    if (!svc || i < 0 || j < 0 || j >= boards.value.length) return
    const list = [...boards.value]
    ;[list[i], list[j]] = [list[j]!, list[i]!]
    list.forEach((b, k) => (b.sortOrder = k))
    boards.value = list
    await svc.updateBoardSortOrders(list.map((b) => ({ id: b.id, sortOrder: b.sortOrder })))
  }

  async function deleteBoard(id: string) {
    const svc = service.value
    if (!svc) return
    await svc.deleteBoard(id)
    boards.value = boards.value.filter((b) => b.id !== id)
    await loadTrashed().catch(() => {})
    if (activeBoardId.value === id) {
      activeBoardId.value = null
      activeCardId.value = null
      if (boards.value[0]) await loadBoard(boards.value[0].id)
      else {
        columns.value = []
        cards.value = []
      }
    }
  }

  async function setSwimlane(mode: SwimlaneMode) {
    const svc = service.value
    const b = activeBoard.value
    if (!svc || !b || b.swimlane === mode) return
    b.swimlane = mode
    await svc.setBoardSwimlane(b.id, mode)
  }

  // ---- columns ----------------------------------------------------------------
  async function createColumn(name: string, color: string) {
    const svc = service.value
    const board = activeBoardId.value
    if (!svc || !board) return undefined
    const col = await svc.createColumn(board, name.trim() || t('kanban.newColumn'), color)
    columns.value = [...columns.value, col]
    return col
  }

  async function updateColumn(id: string, patch: { name?: string; color?: string; wipLimit?: number }) {
    const svc = service.value
    const col = columns.value.find((c) => c.id === id)
    if (!svc) return
    const clean = { ...patch }
    if (clean.wipLimit !== undefined) {
      const n = Number(clean.wipLimit)
      clean.wipLimit = Number.isFinite(n) ? Math.max(0, Math.floor(n)) : 0
    }
    if (col) Object.assign(col, clean)
    await boardWrite(() => svc.updateColumn(id, clean))
  }

  async function moveColumn(id: string, dir: 'left' | 'right') {
    const svc = service.value
    const i = columns.value.findIndex((c) => c.id === id)
    const j = dir === 'left' ? i - 1 : i + 1
    if (!svc || i < 0 || j < 0 || j >= columns.value.length) return
    const list = [...columns.value]
    ;[list[i], list[j]] = [list[j]!, list[i]!]
    list.forEach((c, k) => (c.sortOrder = k + 1))
    columns.value = list
    await boardWrite(() => svc.updateColumnSortOrders(list.map((c) => ({ id: c.id, sortOrder: c.sortOrder }))))
  }

  /** The column that receives a deleted column's cards: the one to its left, or the second for the first. */
  function neighbourOf(id: string): Column | null {
    const i = columns.value.findIndex((c) => c.id === id)
    if (i < 0 || columns.value.length < 2) return null
    return columns.value[i === 0 ? 1 : i - 1]!
  }

  async function deleteColumn(id: string) {
    const svc = service.value
    const target = neighbourOf(id)
    if (!svc || !target || !activeBoardId.value) return
    await svc.deleteColumn(id, target.id)
    await loadBoard(activeBoardId.value)
  }

  async function archiveColumn(id: string) {
    const svc = service.value
    if (!svc || columns.value.length < 2) return
    const ids = await svc.archiveColumn(id)
    if (activeCardId.value && ids.includes(activeCardId.value)) activeCardId.value = null
    columns.value = columns.value.filter((c) => c.id !== id)
    cards.value = cards.value.filter((c) => c.columnId !== id)
    if (archivePanelOpen.value) await loadArchived()
  }

  const countBoardCards = (boardId: string) => service.value?.countBoardCards(boardId) ?? Promise.resolve(0)

  // ---- cards --------------------------------------------------------------------
  async function createCard(columnId: string, title = t('kanban.newCard'), laneKey?: string) {
    const svc = service.value
    if (!svc) return undefined
    const card = await boardWrite(() => svc.createCard(columnId, title.trim() || t('kanban.newCard')))
    cards.value = sortCards([...cards.value, card])
    if (laneKey !== undefined) await applyPlan(card, lanePlan(swimlane.value, DEFAULT_LANE[swimlane.value], laneKey, []))
    return card
  }

  async function applyPlan(card: Card, plan: ReturnType<typeof lanePlan>) {
    if (plan.blocked) return
    if (plan.priority) await updateCard(card.id, { priority: plan.priority })
    if (plan.remove) await toggleCardLabel(card.id, plan.remove)
    if (plan.add) await toggleCardLabel(card.id, plan.add)
  }

  async function moveCard(cardId: string, columnId: string, index: number) {
    const svc = service.value
    const card = cards.value.find((c) => c.id === cardId)
    if (!svc || !card) return
    const target = (cardsByColumn.value[columnId] ?? []).filter((c) => c.id !== cardId)
    const { changes, renumbered } = insertPosition(card, target, index, columnId)
    if (changes.length === 0) return
    for (const ch of changes) {
      const c = cards.value.find((x) => x.id === ch.id)
      if (c) Object.assign(c, { sortOrder: ch.sortOrder, columnId: ch.columnId ?? c.columnId })
    }
    cards.value = sortCards(cards.value)
    const list = changes.map((ch) => ({ id: ch.id, columnId: ch.columnId ?? columnId, sortOrder: ch.sortOrder }))
    await boardWrite(() => (renumbered ? svc.setCardPositions(list) : svc.moveCard(list[0]!.id, list[0]!.columnId, list[0]!.sortOrder)))
  }

  function cellEnd(columnId: string, laneKey: string, cardId: string): number {
    const list = (cardsByColumn.value[columnId] ?? []).filter((c) => c.id !== cardId)
    let end = -1
    list.forEach((c, i) => {
      if (laneOf(c) === laneKey) end = i
    })
    return end < 0 ? list.length : end + 1
  }

  async function moveCardToCell(cardId: string, columnId: string, laneKey: string, index?: number): Promise<'ok' | 'blocked'> {
    const card = cards.value.find((c) => c.id === cardId)
    if (!card) return 'ok'
    const plan = lanePlan(swimlane.value, laneOf(card), laneKey, cardLabels.value[card.id] ?? [])
    if (plan.blocked) return 'blocked'
    await applyPlan(card, plan)
    const at = index ?? cellEnd(columnId, laneKey, cardId)
    const current = (cardsByColumn.value[card.columnId] ?? []).findIndex((c) => c.id === cardId)
    if (card.columnId !== columnId || current !== at) await moveCard(cardId, columnId, at)
    return 'ok'
  }

  async function updateCard(id: string, patch: CardPatch) {
    const svc = service.value
    if (!svc) return
    const c = cards.value.find((x) => x.id === id)
    if (c) Object.assign(c, patch)
    await boardWrite(() => svc.updateCard(id, patch))
  }

  async function deleteCard(id: string) {
    const svc = service.value
    if (!svc) return
    const card = cards.value.find((c) => c.id === id) ?? archivedCards.value.find((c) => c.id === id)
    cards.value = cards.value.filter((c) => c.id !== id)
    archivedCards.value = archivedCards.value.filter((c) => c.id !== id)
    if (activeCardId.value === id) activeCardId.value = null
    await boardWrite(() => svc.deleteCard(id))
    if (card) trashedCards.value = [{ ...card, deletedAt: new Date().toISOString() }, ...trashedCards.value.filter((c) => c.id !== id)]
  }

  async function archiveCard(id: string) {
    const svc = service.value
    if (!svc) return
    cards.value = cards.value.filter((c) => c.id !== id)
    if (activeCardId.value === id) activeCardId.value = null
    await boardWrite(() => svc.archiveCard(id))
    if (archivePanelOpen.value) await loadArchived()
  }

  // ---- archive ------------------------------------------------------------------
  async function loadArchived() {
    const svc = service.value
    const board = activeBoardId.value
    if (!svc || !board) {
      archivedColumns.value = []
      archivedCards.value = []
      return
    }
    const a = await svc.listArchived(board)
    if (activeBoardId.value !== board) return
    archivedColumns.value = a.columns
    archivedCards.value = a.cards
  }

  async function restoreArchivedCard(id: string) {
    const svc = service.value
    if (!svc) return
    const board = await svc.unarchiveCard(id)
    archivedCards.value = archivedCards.value.filter((c) => c.id !== id)
    const target = board ?? activeBoardId.value
    if (target) await loadBoard(target)
  }

  async function restoreArchivedColumn(id: string) {
    const svc = service.value
    if (!svc) return
    await svc.unarchiveColumn(id)
    archivedColumns.value = archivedColumns.value.filter((c) => c.id !== id)
    if (activeBoardId.value) await loadBoard(activeBoardId.value)
  }

  async function deleteArchivedCard(id: string) {
    await service.value?.permanentDeleteCard(id)
    archivedCards.value = archivedCards.value.filter((c) => c.id !== id)
  }

  async function deleteArchivedColumn(id: string) {
    await service.value?.permanentDeleteColumn(id)
    archivedColumns.value = archivedColumns.value.filter((c) => c.id !== id)
  }

  // ---- open a card from elsewhere --------------------------------------------------
  async function openCard(id: string) {
    const svc = service.value
    if (!svc) return
    const loc = await svc.getCardLocation(id)
    if (!loc) return
    const title = loc.title || t('kanban.card')
    if (loc.deleted) {
      ctx?.notify({ type: 'info', title: t('kanban.cardInTrash'), message: t('kanban.cardInTrashMsg', { title }), native: false })
      return
    }
    if (loc.archived) {
      ctx?.notify({
        type: 'info',
        title: t('kanban.cardArchived'),
        message: t('kanban.cardArchivedMsg', { title }),
        native: false,
        action: {
          label: t('kanban.restore'),
          handler: async () => {
            await restoreArchivedCard(id)
            await openCard(id)
          },
        },
      })
      return
    }
    if (!loc.boardId) return
    if (boards.value.length === 0) await loadBoards()
    await loadBoard(loc.boardId)
    activeCardId.value = id
  }

  // ---- labels -------------------------------------------------------------------
  async function createLabel(name: string, color: string) {
    const ext = extras.value
    const board = activeBoardId.value
    if (!ext || !board) return undefined
    const label = await ext.createLabel(board, name.trim(), color)
    labels.value = [...labels.value, label]
    return label
  }

  async function updateLabel(id: string, patch: { name?: string; color?: string }) {
    const ext = extras.value
    if (!ext) return
    const clean = patch.name !== undefined ? { ...patch, name: patch.name.trim() } : patch
    const l = labels.value.find((x) => x.id === id)
    if (l) Object.assign(l, clean)
    await ext.updateLabel(id, clean)
  }

  async function deleteLabel(id: string) {
    const ext = extras.value
    if (!ext) return
    labels.value = labels.value.filter((l) => l.id !== id)
    const map: Record<string, string[]> = {}
    for (const [card, ids] of Object.entries(cardLabels.value)) map[card] = ids.filter((x) => x !== id)
    cardLabels.value = map
    const board = activeBoardId.value
    if (board && filters.value[board]) {
      filters.value = { ...filters.value, [board]: { ...filters.value[board], labelIds: filters.value[board].labelIds.filter((x) => x !== id) } }
    }
    await ext.deleteLabel(id)
  }

  async function toggleCardLabel(cardId: string, labelId: string) {
    const ext = extras.value
    if (!ext) return
    const current = cardLabels.value[cardId] ?? []
    const on = !current.includes(labelId)
    const next = on ? labelOrder.value.filter((id) => id === labelId || current.includes(id)) : current.filter((id) => id !== labelId)
    cardLabels.value = { ...cardLabels.value, [cardId]: next }
    await boardWrite(() => ext.setCardLabel(cardId, labelId, on))
  }

  // ---- the open card's checklist ---------------------------------------------------
  let checklistSeq = 0
  function restat(cardId: string) {
    const stats = { ...checklistStats.value }
    if (checklist.value.length === 0) delete stats[cardId]
    else stats[cardId] = { done: checklist.value.filter((i) => i.done).length, total: checklist.value.length }
    checklistStats.value = stats
  }
  async function loadChecklist(cardId: string | null = activeCardId.value) {
    const mine = ++checklistSeq
    const ext = extras.value
    if (!ext || !cardId) {
      checklist.value = []
      checklistCardId.value = null
      return
    }
    let items: CardChecklistItem[] = []
    try {
      items = await ext.getChecklist(cardId)
    } catch {
      items = []
    }
    if (mine !== checklistSeq || activeCardId.value !== cardId) return
    checklist.value = items
    checklistCardId.value = cardId
  }
  watch(activeCardId, (id) => void loadChecklist(id))

  /** Adds an item to a card's checklist; the open list and the card's figures follow. */
  async function addChecklistItem(cardId: string, text: string) {
    const ext = extras.value
    const clean = text.trim()
    if (!ext || !cardId || !clean) return
    const item = await ext.addChecklistItem(cardId, clean)
    if (checklistCardId.value !== cardId) {
      const s = checklistStats.value[cardId] ?? { done: 0, total: 0 }
      checklistStats.value = { ...checklistStats.value, [cardId]: { ...s, total: s.total + 1 } }
      return
    }
    checklist.value = [...checklist.value, item]
    restat(cardId)
  }
  async function updateChecklistItem(id: string, patch: { text?: string; done?: boolean }) {
    const ext = extras.value
    const item = checklist.value.find((i) => i.id === id)
    if (!ext || !item) return
    Object.assign(item, patch)
    restat(item.cardId)
    await ext.updateChecklistItem(id, patch)
  }
  async function deleteChecklistItem(id: string) {
    const ext = extras.value
    const item = checklist.value.find((i) => i.id === id)
    if (!ext || !item) return
    checklist.value = checklist.value.filter((i) => i.id !== id)
    restat(item.cardId)
    await ext.deleteChecklistItem(id)
  }
  /** Moves an item of the open checklist to this place in the list. */
  async function moveChecklistItem(id: string, toIndex: number) {
    const ext = extras.value
    const i = checklist.value.findIndex((x) => x.id === id)
    const j = Math.max(0, Math.min(checklist.value.length - 1, toIndex))
    if (!ext || i < 0 || j === i) return
    const item = checklist.value[i]!
    const rest = checklist.value.filter((x) => x.id !== id)
    const { changes } = insertPosition(item, rest, j, item.cardId)
    for (const ch of changes) {
      const it = checklist.value.find((x) => x.id === ch.id)
      if (it) it.sortOrder = ch.sortOrder
    }
    checklist.value = [...checklist.value].sort(compareOrdered)
    await ext.setChecklistOrders(changes.map((ch) => ({ id: ch.id, sortOrder: ch.sortOrder })))
  }

  // ---- filter, trash, requests -----------------------------------------------------
  function setFilter(patch: Partial<CardFilter>) {
    const board = activeBoardId.value
    if (!board) return
    filters.value = { ...filters.value, [board]: { ...activeFilter.value, ...patch } }
  }
  function clearFilter() {
    const board = activeBoardId.value
    if (board) filters.value = { ...filters.value, [board]: emptyFilter() }
  }

  async function loadTrashed() {
    const svc = service.value
    if (!svc) return
    trashedCards.value = await svc.listTrashedCards()
    trashRead = true
  }
  const isTrashLoaded = () => trashRead || trashedCards.value.length > 0
  async function restoreCard(id: string) {
    const svc = service.value
    if (!svc) return
    await svc.restoreCard(id)
    trashedCards.value = trashedCards.value.filter((c) => c.id !== id)
    if (activeBoardId.value) await loadBoard(activeBoardId.value)
    else await loadBoards()
  }
  async function permanentDeleteCard(id: string) {
    await service.value?.permanentDeleteCard(id)
    trashedCards.value = trashedCards.value.filter((c) => c.id !== id)
  }
  async function permanentDeleteAllCards() {
    await service.value?.permanentDeleteAllTrashed()
    trashedCards.value = []
  }

  const isLoaded = () => boardsLoaded.value
  const requestAddCard = () => void addCardTick.value++
  const requestAddBoard = () => void addBoardTick.value++

  async function getSyncRecords(since = 0): Promise<SyncRecord[] | null> {
    const svc = service.value
    if (!svc) return null
    const ext = extras.value
    const none = () => Promise.resolve<Record<string, unknown>[]>([])
    const [b, c, l, k, cl, ch] = await Promise.all([
      svc.getBoardsForSync(since),
      svc.getColumnsForSync(since),
      ext ? ext.getLabelsForSync(since) : none(),
      svc.getCardsForSync(since),
      ext ? ext.getCardLabelsForSync(since) : none(),
      ext ? ext.getChecklistForSync(since) : none(),
    ])
    const withDeleted: ReadonlySet<KanbanEntity> = new Set(['kanban_labels', 'kanban_cards', 'kanban_card_labels', 'kanban_card_checklist'])
    const build = (entity: KanbanEntity, rows: Record<string, unknown>[]) =>
      rows.map((r) =>
        toSyncRecord(entity, str(r.id), kanbanPayload(entity, r), str(r.updated_at) || null, withDeleted.has(entity) ? str(r.deleted_at) || null : null),
      )
    return [
      ...build('kanban_boards', b),
      ...build('kanban_columns', c),
      ...build('kanban_labels', l),
      ...build('kanban_cards', k),
      ...build('kanban_card_labels', cl),
      ...build('kanban_card_checklist', ch),
    ]
  }

  return {
    boards,
    activeBoardId,
    activeCardId,
    columns,
    cards,
    labels,
    cardLabels,
    checklistStats,
    checklist,
    checklistCardId,
    trashedCards,
    archivedColumns,
    archivedCards,
    archivePanelOpen,
    filters,
    addCardTick,
    addBoardTick,
    loading,
    serviceReady,
    activeBoard,
    activeCard,
    cardsByColumn,
    labelsOf,
    activeFilter,
    filterActive,
    visibleCardsByColumn,
    filterCounts,
    swimlane,
    cardLaneKeys,
    lanes,
    visibleCardsByCell,
    laneCounts,
    attach,
    loadBoards,
    loadBoard,
    maybeAutoArchive,
    createBoard,
    renameBoard,
    moveBoard,
    deleteBoard,
    setSwimlane,
    createColumn,
    updateColumn,
    moveColumn,
    neighbourOf,
    deleteColumn,
    archiveColumn,
    countBoardCards,
    createCard,
    moveCard,
    cellEnd,
    moveCardToCell,
    updateCard,
    deleteCard,
    archiveCard,
    loadArchived,
    restoreArchivedCard,
    restoreArchivedColumn,
    deleteArchivedCard,
    deleteArchivedColumn,
    openCard,
    createLabel,
    updateLabel,
    deleteLabel,
    toggleCardLabel,
    loadChecklist,
    addChecklistItem,
    updateChecklistItem,
    deleteChecklistItem,
    moveChecklistItem,
    setFilter,
    clearFilter,
    loadTrashed,
    isTrashLoaded,
    restoreCard,
    permanentDeleteCard,
    permanentDeleteAllCards,
    isLoaded,
    requestAddCard,
    requestAddBoard,
    getSyncRecords,
  }
})

/** Builds both services and connects the store to synchronisation; answers the services. */
export function initKanbanStore(ctx: Pick<PluginContext, 'db' | 'settings' | 'notify'>): KanbanServices {
  const svc = new KanbanService(ctx.db)
  const ext = new KanbanExtrasService(ctx.db)
  const store = useKanbanStore()
  store.attach(svc, ext, ctx)
  const reloadBoard = () => (store.activeBoardId ? store.loadBoard(store.activeBoardId) : undefined)
  registerSyncHandler('kanban_cards', { upsert: (o) => svc.upsertFromRemote(o), softDelete: (id, ms) => svc.softDeleteFromRemote(id, ms), reload: reloadBoard })
  registerSyncHandler('kanban_boards', {
    upsert: (o) => svc.upsertBoardFromRemote(o),
    softDelete: (id) => svc.deleteBoardFromRemote(id),
    reload: () => (store.isLoaded() ? store.loadBoards() : undefined),
  })
  registerSyncHandler('kanban_columns', { upsert: (o) => svc.upsertColumnFromRemote(o), softDelete: (id) => svc.deleteColumnFromRemote(id), reload: reloadBoard })
  registerSyncHandler('kanban_labels', {
    upsert: (o) => ext.upsertLabelFromRemote(o),
    softDelete: (id, ms) => ext.softDeleteFromRemote('kanban_labels', id, ms),
    reload: reloadBoard,
  })
  registerSyncHandler('kanban_card_labels', {
    upsert: (o) => ext.upsertCardLabelFromRemote(o),
    softDelete: (id, ms) => ext.softDeleteFromRemote('kanban_card_labels', id, ms),
    reload: reloadBoard,
  })
  registerSyncHandler('kanban_card_checklist', {
    upsert: (o) => ext.upsertChecklistFromRemote(o),
    softDelete: (id, ms) => ext.softDeleteFromRemote('kanban_card_checklist', id, ms),
    reload: async () => {
      await reloadBoard()
      await store.loadChecklist()
    },
  })
  registerSyncHandler('kanban_cards_purged', {
    upsert: () => undefined,
    softDelete: (id) => svc.purgeFromRemote(id),
    reload: () => (store.isTrashLoaded() ? store.loadTrashed() : undefined),
  })
  return { service: svc, extras: ext }
}

export type { Priority }

// The plugin's set-up may have run before this module loaded: the services start now on its context.
kanbanRuntime.storeLoaded({ useKanbanStore, initKanbanStore })
