// Vietnamese texts of the notes messages.
const messages: Record<string, string> = {
  'notes.moveToTrash': "“{title}” sẽ được chuyển vào Thùng rác. Bạn có thể khôi phục lại sau.",
}
export default messages
