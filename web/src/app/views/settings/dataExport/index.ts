// The modules that register the tab's cards; a feature with cards of its own
// adds its module here.
import './featureCards'
import '@/app/notesIo/notesCards'

export { exportCards, importCards, registerExportCard, registerImportCard } from './cards'
export type { ExportCard, ImportCard, ImportAction, PickedFile } from './cards'
export type { ImportCounts } from './contactImport'
