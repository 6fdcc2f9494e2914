// English texts of the relative time messages.
const messages = {
  'time.justNow': "just now",
  'time.minAgo': "{n} min ago",
  'time.hourAgo': "{n} h ago",
  'time.yesterday': "yesterday",
} satisfies Record<string, string>
export default messages
