// English texts of the relative time messages.
const messages = {
  'relativeTime.justNow': "just now",
  'relativeTime.minAgo': "{n} min ago",
  'relativeTime.hourAgo': "{n} h ago",
  'relativeTime.yesterday': "yesterday",
} satisfies Record<string, string>
export default messages
