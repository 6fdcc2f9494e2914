// The notes' cards of the import and export tab: the one-file export with the
// folder export below it, the Markdown import, and the Apple Notes card.
import { t } from '@/i18n'
import { registerExportCard, registerImportCard } from '@/app/views/settings/dataExport/cards'
import { NOTES_PLUGIN_ID } from '@/plugins-builtin/notes/service'
import { NOTE_FILE_EXTENSIONS } from '@/plugins-builtin/notes/io/disk'
import { notesMarkdown, NOTES_EXPORT_SQL } from '@/plugins-builtin/notes/io/notesExport'
import { importMarkdownFiles } from '@/plugins-builtin/notes/io/markdownImport'
import { reloadNotesViews } from '@/plugins-builtin/notes/io/batch'
import AppleNotesCard from './AppleNotesCard.vue'
import NotesFolderExport from './NotesFolderExport.vue'
import NotesImportCard from './NotesImportCard.vue'
import { freshNotesService } from './notesService'

registerExportCard({
  pluginId: NOTES_PLUGIN_ID,
  label: 'common.notes',
  formats: ['markdown', 'json'],
  defaultFormat: 'markdown',
  order: 10,
  fetchRows: (query) => query(NOTES_EXPORT_SQL),
  writers: { markdown: notesMarkdown },
  extra: NotesFolderExport,
})

registerImportCard({
  id: 'notes',
  pluginId: NOTES_PLUGIN_ID,
  label: 'common.notes',
  order: 10,
  extensions: NOTE_FILE_EXTENSIONS,
  unit: 'de.unitNotes',
  hint: 'de.notesHint',
  async importFile(file) {
    const out = await importMarkdownFiles(freshNotesService(), [{ name: file.name, read: async () => file.text }])
    await reloadNotesViews()
    if (out.error !== undefined) throw new Error(out.error)
    return { added: out.added, updated: 0, skipped: out.skipped, failed: out.failed, warnings: [] }
  },
  component: NotesImportCard,
})

registerImportCard({
  id: 'apple-notes',
  pluginId: NOTES_PLUGIN_ID,
  label: 'an.title',
  order: 11,
  extensions: [],
  unit: 'de.unitNotes',
  hint: 'an.hint',
  async importFile() {
    throw new Error(t('an.errUnsupported'))
  },
  component: AppleNotesCard,
})
