// English texts of the notification test messages.
const messages: Record<string, string> = {
  'notify.testOk': "System notifications are working! 🎉",
}
export default messages
