// Vietnamese texts of the notes messages.
import type en from '../en/notes'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'notes.moveToTrash': "“{title}” sẽ được chuyển vào Thùng rác. Bạn có thể khôi phục lại sau.",
}
export default messages
