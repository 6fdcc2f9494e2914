// English texts of the notification panel messages.
const messages = {
  'notificationPanel.justNow': "just now",
  'notificationPanel.minAgo': "{n} min ago",
  'notificationPanel.hourAgo': "{n} h ago",
  'notificationPanel.title': "Notifications",
  'notificationPanel.markAll': "Mark all as read",
  'notificationPanel.readAll': "Read all",
  'notificationPanel.clearAll': "Clear all",
  'notificationPanel.all': "All",
  'notificationPanel.unread': "Unread",
  'notificationPanel.dismiss': "Dismiss",
  'notificationPanel.empty': "No notifications",
  'notificationPanel.general': "General",
  'notificationPanel.system': "System",
  'notificationPanel.actionFailed': "“{action}” did not go through",
} satisfies Record<string, string>
export default messages
