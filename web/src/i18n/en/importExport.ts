// English texts of the import and export messages.
const messages = {
  'importExport.preparing': "Preparing…",
  'importExport.folderDone': "Exported {n} note to {path}|Exported {n} notes to {path}",
  'importExport.notesHint': "Markdown (.md, .markdown) or text (.txt) files; each file becomes a note.",
  'importExport.unitNotes': "notes",
  'importExport.calendarHint': "iCalendar (.ics) files from Google Calendar, Outlook or another calendar app.",
  'importExport.unitEvents': "events",
  'importExport.contactsHint': "vCard (.vcf) files from your phone or another address book, or a CSV file this app exported.",
  'importExport.unitContacts': "contact|contacts",
  'importExport.importFailed': "Import failed: {e}",
  'importExport.title': "Import & export",
  'importExport.desc': "Take your data out in open formats, or bring it in from other apps.",
  'importExport.export': "Export",
  'importExport.saved': "Saved",
  'importExport.notesFolder': "One .md file per note (by notebook)",
  'importExport.import': "Import",
  'importExport.pluginOff': "Turn on {name} to import.",
  'importExport.importing': "Importing…",
  'importExport.importingShare': "Importing… {n}%",
  'importExport.chooseFiles': "Choose files…",
  'importExport.wholeFolder': "Whole folder…",
} satisfies Record<string, string>
export default messages
