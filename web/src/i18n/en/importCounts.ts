// English texts of the import and export helper messages.
const messages = {
  'importCounts.recurring': "{n} recurring event without a rule was imported as a single event.|{n} recurring events without a rule were imported as single events.",
  'importCounts.cancelled': "{n} event in the file is cancelled.|{n} events in the file are cancelled.",
  'importCounts.noContacts': "No contacts found in the file.",
  'importCounts.desktopOnly': "Only available in the desktop app.",
  'importCounts.pickExportDir': "Choose where to save the notes folder",
  'importCounts.cancelledOp': "Cancelled.",
  'importCounts.noNotes': "No notes to export.",
  'importCounts.notebookFallback': "Notebook",
  'importCounts.untitled': "Untitled",
  'importCounts.pickImportDir': "Choose a notes folder",
  'importCounts.added': "Imported {n} {unit}",
  'importCounts.skipped': "skipped {n} duplicate|skipped {n} duplicates",
  'importCounts.failed': "{n} failed",
  'importCounts.vcfBeside': "{n} card matches a contact by phone, e-mail or name but says otherwise in a field both have: it was imported beside it, see Duplicate contacts.|{n} cards match a contact by phone, e-mail or name but say otherwise in a field both have: they were imported beside it, see Duplicate contacts.",
} satisfies Record<string, string>
export default messages
