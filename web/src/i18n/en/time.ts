// English texts of the relative time messages.
const messages: Record<string, string> = {
  'time.justNow': "just now",
  'time.minAgo': "{n} min ago",
  'time.hourAgo': "{n} h ago",
  'time.yesterday': "yesterday",
}
export default messages
