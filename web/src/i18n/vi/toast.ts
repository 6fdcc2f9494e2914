// Vietnamese texts of the toast messages.
import type en from '../en/toast'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'toast.close': "Đóng",
}
export default messages
