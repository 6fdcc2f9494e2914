// The notes' cards of the import and export tab: the one-file export with the
// folder export below it, the Markdown import, and the Apple Notes card.
import { t } from '@/i18n'
import type { ExportCard, ImportCard } from '@/plugins/extensions/dataCards'
import { NOTE_FILE_EXTENSIONS } from './io/disk'
import { notesMarkdown, NOTES_EXPORT_SQL } from './io/notesExport'
import { importMarkdownFiles } from './io/markdownImport'
import { reloadNotesViews } from './io/batch'
import { notesIoService } from './io/service'
import AppleNotesCard from './io/views/AppleNotesCard.vue'
import NotesFolderExport from './io/views/NotesFolderExport.vue'
import NotesImportCard from './io/views/NotesImportCard.vue'

export const notesExportCard: Omit<ExportCard, 'pluginId'> = {
  label: 'common.notes',
  formats: ['markdown', 'json'],
  defaultFormat: 'markdown',
  order: 10,
  fetchRows: (query) => query(NOTES_EXPORT_SQL),
  writers: { markdown: notesMarkdown },
  extra: NotesFolderExport,
}

export const notesImportCard: Omit<ImportCard, 'pluginId'> = {
  id: 'notes',
  label: 'common.notes',
  order: 10,
  extensions: NOTE_FILE_EXTENSIONS,
  unit: 'importExport.unitNotes',
  hint: 'importExport.notesHint',
  async importFile(file) {
    const out = await importMarkdownFiles(await notesIoService(), [{ name: file.name, read: async () => file.text }])
    await reloadNotesViews()
    if (out.error !== undefined) throw new Error(out.error)
    return { added: out.added, updated: 0, skipped: out.skipped, failed: out.failed, warnings: [] }
  },
  component: NotesImportCard,
}

export const appleNotesImportCard: Omit<ImportCard, 'pluginId'> = {
  id: 'apple-notes',
  label: 'appleNotes.title',
  order: 11,
  extensions: [],
  unit: 'importExport.unitNotes',
  hint: 'appleNotes.hint',
  async importFile() {
    throw new Error(t('appleNotes.errUnsupported'))
  },
  component: AppleNotesCard,
}
