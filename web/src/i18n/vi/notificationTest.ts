// Vietnamese texts of the notification test messages.
import type en from '../en/notificationTest'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'notificationTest.testOk': "Thông báo hệ thống đang hoạt động! 🎉",
}
export default messages
