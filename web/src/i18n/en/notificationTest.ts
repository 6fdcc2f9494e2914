// English texts of the notification test messages.
const messages = {
  'notificationTest.testOk': "System notifications are working! 🎉",
} satisfies Record<string, string>
export default messages
