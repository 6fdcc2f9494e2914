// The plugin context's groups through which a built-in feature adds itself to
// the places the shell composes (the trash, the import and export tab, the
// Today page, the calendar's due items, the sync engine, the program's links, …).
// Only the built-in features (a context without a permission list) register
// there; an installed plugin is refused before anything is kept.
import { pluginRows, type PermissionList } from '../nativeCall'
import { builtinOnlyText } from './owned'
import { trashSources, type TrashSource } from './trash'
import { exportCards, importCards, type ExportCard, type ImportCard } from './dataCards'
import { addDeepLinkHandler, deepLinkHandlers, type DeepLinkHandler } from './deepLinks'
import { notesImporters, type NotesImporter } from './notesImport'
import { collectDueItems, dueSources, type DueSource } from './dueItems'
import { todayCards, type TodayCard } from './today'
import { syncSources, type SyncSource } from './syncSources'
import type { DueItem, DueKind } from '@/services/dueItems'

type Download = (name: string, bytes: Uint8Array, mime: string) => Promise<void>

export function createExtensionGroups(pluginId: string, permissions: PermissionList, download: Download) {
  const need = (api: string) => {
    if (permissions === null || permissions === undefined) return
    const text = builtinOnlyText(pluginId, api)
    console.error(text)
    throw new Error(text)
  }
  return {
    trash: {
      /** The feature's trashed items in the trash's list (one source per id; a later one replaces it). */
      register(source: TrashSource): () => void {
        need('trash.register')
        return trashSources.add(pluginId, source)
      },
    },

    dataCards: {
      /** The feature's export card (one per plugin); it reads the plugin's own tables. */
      registerExport(card: Omit<ExportCard, 'pluginId'>): () => void {
        need('dataCards.registerExport')
        return exportCards.add(pluginId, { ...card, pluginId, query: (sql, params) => pluginRows(pluginId, sql, params), download })
      },
      /** An import card of the feature (one per id). */
      registerImport(card: Omit<ImportCard, 'pluginId'>): () => void {
        need('dataCards.registerImport')
        return importCards.add(pluginId, { ...card, pluginId })
      },
    },

    syncSources: {
      /** The feature's changed rows for the sync engine (one source per plugin). */
      register(source: SyncSource): () => void {
        need('syncSources.register')
        return syncSources.add(pluginId, { ...source, pluginId })
      },
    },

    today: {
      /** The feature's card on the Today page (one per id). */
      register<D>(card: TodayCard<D>): () => void {
        need('today.register')
        return todayCards.add(pluginId, card)
      },
    },

    dueItems: {
      /** The feature's dated items of one kind, for the calendar and the Today page. */
      register(source: DueSource): () => void {
        need('dueItems.register')
        return dueSources.add(pluginId, source)
      },
      /** Every feature's due items of [from, to] (of these kinds), sorted. */
      collect(from: string | null, to: string, kinds?: readonly DueKind[], options: { avatars?: boolean } = {}): Promise<DueItem[]> {
        need('dueItems.collect')
        return collectDueItems(from, to, kinds, options)
      },
    },

    notesImport: {
      /** Writes the note batches other plugins import (the notes feature). */
      provide(importer: NotesImporter): () => void {
        need('notesImport.provide')
        return notesImporters.add(pluginId, { id: 'notes', importBatch: (batch) => importer.importBatch(batch) })
      },
    },

    deepLinks: {
      /** A handler of the program's links (one per id); links that came before it are offered to it now. */
      register(handler: DeepLinkHandler): () => void {
        need('deepLinks.register')
        return addDeepLinkHandler(pluginId, handler)
      },
    },
  }
}

/** Removes everything the plugin added to the shell's places. */
export function removeContributionsOf(pluginId: string): void {
  trashSources.removeOwner(pluginId)
  exportCards.removeOwner(pluginId)
  importCards.removeOwner(pluginId)
  deepLinkHandlers.removeOwner(pluginId)
  notesImporters.removeOwner(pluginId)
  dueSources.removeOwner(pluginId)
  todayCards.removeOwner(pluginId)
  syncSources.removeOwner(pluginId)
}
