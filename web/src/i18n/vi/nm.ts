// Vietnamese texts of the note import messages.
const messages: Record<string, string> = {
  'nm.note': "Ghi chú",
}
export default messages
