// English texts of the note import messages.
const messages = {
  'nm.note': "Note",
} satisfies Record<string, string>
export default messages
