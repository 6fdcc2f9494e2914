// English texts of the notes messages.
const messages: Record<string, string> = {
  'notes.moveToTrash': "“{title}” will be moved to Trash. You can restore it later.",
}
export default messages
