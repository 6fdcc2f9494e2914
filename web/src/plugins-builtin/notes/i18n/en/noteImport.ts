// English texts of the note import messages.
const messages = {
  'noteImport.notAFolder': "That is a file, not a folder. Choose the folder that holds the notes, or use “Choose files…” for single files.",
  'noteImport.imagesMissing': "{n} image not found|{n} images not found",
  'noteImport.doneTitle': "Notes import finished",
  'noteImport.progress': "{done} of {total} files",
  'noteImport.progressBar': "Import progress",
  'noteImport.fileTooLarge': "The file is larger than {mb} MB.",
  'noteImport.note': "Note",
} satisfies Record<string, string>
export default messages

// The feature's texts join the message keys the catalogue is typed with.
declare module '@/i18n/keys' {
  interface FeatureMessages {
    noteImport: typeof messages
  }
}
