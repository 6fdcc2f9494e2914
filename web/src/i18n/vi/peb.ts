// Vietnamese texts of the plugin error boundary messages.
import type en from '../en/peb'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'peb.title': "Đã xảy ra lỗi",
  'peb.reload': "Thử lại",
}
export default messages
