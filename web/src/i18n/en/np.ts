// English texts of the notification panel messages.
const messages = {
  'np.justNow': "just now",
  'np.minAgo': "{n} min ago",
  'np.hourAgo': "{n} h ago",
  'np.title': "Notifications",
  'np.markAll': "Mark all as read",
  'np.readAll': "Read all",
  'np.clearAll': "Clear all",
  'np.all': "All",
  'np.unread': "Unread",
  'np.dismiss': "Dismiss",
  'np.empty': "No notifications",
} satisfies Record<string, string>
export default messages
