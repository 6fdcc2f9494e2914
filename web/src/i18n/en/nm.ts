// English texts of the note import messages.
const messages: Record<string, string> = {
  'nm.note': "Note",
}
export default messages
