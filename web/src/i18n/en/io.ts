// English texts of the import and export helper messages.
const messages = {
  'io.recurring': "{n} recurring event(s) without a rule were imported as single events.",
  'io.cancelled': "{n} event(s) in the file are cancelled.",
  'io.noContacts': "No contacts found in the file.",
  'io.desktopOnly': "Only available in the desktop app.",
  'io.pickExportDir': "Choose where to save the notes folder",
  'io.cancelledOp': "Cancelled.",
  'io.noNotes': "No notes to export.",
  'io.notebookFallback': "Notebook",
  'io.untitled': "Untitled",
  'io.pickImportDir': "Choose a notes folder",
  'io.added': "Imported {n} {unit}",
  'io.skipped': "skipped {n} duplicate(s)",
  'io.failed': "{n} failed",
} satisfies Record<string, string>
export default messages
