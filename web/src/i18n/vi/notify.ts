// Vietnamese texts of the notification test messages.
import type en from '../en/notify'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'notify.testOk': "Thông báo hệ thống đang hoạt động! 🎉",
}
export default messages
