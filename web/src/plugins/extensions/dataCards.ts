// The cards of the import and export tab: each feature registers its own
// through its plugin context (its export in the formats it writes, its imports
// of the files it reads), and each card is placed by its `order`.
import type { Component } from 'vue'
import type { MessageKey } from '@/i18n'
import type { ExportFormat, ImportCounts, QueryFn, Row } from '@/services/dataTransfer'
import { contributions } from './owned'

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

/** A registered export card: it reads and downloads through the context of the plugin that registered it. */
export interface ExportCardEntry extends ExportCard {
  query: QueryFn
  download(name: string, bytes: Uint8Array, mime: string): Promise<void>
}

/** A chosen file: its name (last path part) and its text. */
export interface PickedFile {
  name: string
  text: string
}

/** The window's and the browser's file roads the tab hands a card its feature draws itself (prop `files`). */
export interface CardFiles {
  /** Inside the desktop program: the open dialog; in a browser, a file input. */
  native: boolean
  pickFiles(extensions: readonly string[]): Promise<PickedFile[]>
  readInputFiles(files: readonly File[]): Promise<PickedFile[]>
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
  /** `progress` (when the card reports it) hears the share of the file done, 0 to 1, and while items are written how many of how many. */
  importFile(file: PickedFile, progress?: (share: number, count?: { done: number; total: number }) => void): Promise<ImportCounts>
  /** Buttons after "Choose files…". */
  actions?: ImportAction[]
  /** A card shown only when this answers true. */
  shown?: () => boolean
  /** A whole card of its own, drawn in place of the standard one (props `card` and `files`). */
  component?: Component
}

export const exportCards = contributions<ExportCardEntry>((c) => c.pluginId)
export const importCards = contributions<ImportCard>((c) => c.id)
