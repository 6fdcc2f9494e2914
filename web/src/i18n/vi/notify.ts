// Vietnamese texts of the notification test messages.
const messages: Record<string, string> = {
  'notify.testOk': "Thông báo hệ thống đang hoạt động! 🎉",
}
export default messages
