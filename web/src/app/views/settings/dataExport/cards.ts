// The cards of the import and export tab. A feature adds its own with
// `registerExportCard` / `registerImportCard` (from a module listed in
// ./index.ts); each card is placed by its `order`.
import { shallowReactive, type Component } from 'vue'
import type { MessageKey } from '@/i18n'
import type { ExportFormat, QueryFn, Row } from './writers'
import type { ImportCounts } from './contactImport'

export type CardLabel = MessageKey | { text: string }

export interface ExportCard {
  pluginId: string
  label: CardLabel
  formats: ExportFormat[]
  defaultFormat: ExportFormat
  /** Place among the cards: notes 10, tasks 20, calendar 30, contacts 40, kanban 50, journal 60. */
  order: number
  /** The rows, read through a query bound to the card's plugin id. */
  fetchRows(query: QueryFn): Promise<Row[]>
  /** The formats the card writes itself; csv and json fall back to the shared writers. */
  writers?: Partial<Record<ExportFormat, (rows: Row[], query: QueryFn) => string | Promise<string>>>
  /** A component shown instead of the export button while it answers one (the journal's lock panel). */
  blocker?: () => Component | null
  /** More content below the card's button (its own further actions). */
  extra?: Component
}

/** A chosen file: its name (last path part) and its text. */
export interface PickedFile {
  name: string
  text: string
}

export interface ImportAction {
  label: MessageKey
  nativeOnly?: boolean
  /** Picks and imports on its own; null when nothing was chosen. */
  run(): Promise<ImportCounts | null>
}

export interface ImportCard {
  id: string
  pluginId: string
  label: CardLabel
  /** Place among the cards: notes 10, calendar 20, contacts 30. */
  order: number
  extensions: string[]
  unit: MessageKey
  hint: MessageKey
  importFile(file: PickedFile): Promise<ImportCounts>
  /** Buttons after "Choose files…". */
  actions?: ImportAction[]
  /** A card shown only when this answers true. */
  shown?: () => boolean
  /** A whole card of its own, drawn in place of the standard one. */
  component?: Component
}

const byOrder = (a: { order: number }, b: { order: number }) => a.order - b.order

export const exportCards: ExportCard[] = shallowReactive([])
export const importCards: ImportCard[] = shallowReactive([])

function place<T extends { order: number }>(list: T[], card: T, same: (x: T) => boolean): void {
  const at = list.findIndex(same)
  if (at >= 0) list.splice(at, 1)
  list.push(card)
  list.sort(byOrder)
}

/** Adds (or replaces, by plugin id) an export card. */
export function registerExportCard(card: ExportCard): void {
  place(exportCards, card, (x) => x.pluginId === card.pluginId)
}

/** Adds (or replaces, by id) an import card. */
export function registerImportCard(card: ImportCard): void {
  place(importCards, card, (x) => x.id === card.id)
}
