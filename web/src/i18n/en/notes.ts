// English texts of the notes messages.
const messages = {
  'notes.moveToTrash': "“{title}” will be moved to Trash. You can restore it later.",
} satisfies Record<string, string>
export default messages
