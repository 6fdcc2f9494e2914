// English texts of the import and export messages.
const messages = {
  'de.preparing': "Preparing…",
  'de.folderDone': "Exported {n} note to {path}|Exported {n} notes to {path}",
  'de.notesHint': "Markdown (.md, .markdown) or text (.txt) files; each file becomes a note.",
  'de.unitNotes': "notes",
  'de.calendarHint': "iCalendar (.ics) files from Google Calendar, Outlook or another calendar app.",
  'de.unitEvents': "events",
  'de.contactsHint': "vCard (.vcf) files from your phone or another address book.",
  'de.unitContacts': "contacts",
  'de.importFailed': "Import failed: {e}",
  'de.title': "Import & export",
  'de.desc': "Take your data out in open formats, or bring it in from other apps.",
  'de.export': "Export",
  'de.saved': "Saved",
  'de.notesFolder': "One .md file per note (by notebook)",
  'de.import': "Import",
  'de.pluginOff': "Turn on {name} to import.",
  'de.importing': "Importing…",
  'de.chooseFiles': "Choose files…",
  'de.wholeFolder': "Whole folder…",
} satisfies Record<string, string>
export default messages
