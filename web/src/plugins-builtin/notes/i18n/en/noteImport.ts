// English texts of the note import messages.
const messages = {
  'noteImport.note': "Note",
} satisfies Record<string, string>
export default messages

// The feature's texts join the message keys the catalogue is typed with.
declare module '@/i18n/keys' {
  interface FeatureMessages {
    noteImport: typeof messages
  }
}
