// English texts of the plugin activity log messages.
const messages = {
  'al.title': "Plugin activity log",
  'al.allPlugins': "All plugins",
  'al.refresh': "Refresh",
  'al.clear30Tip': "Delete logs older than 30 days",
  'al.days30': "30 days",
  'al.clear7Tip': "Delete logs older than 7 days (the last 7 days are always kept)",
  'al.days7': "7 days",
  'al.entries': "{n} entries",
  'al.ok': "{n} succeeded",
  'al.failed': "{n} failed",
  'al.none': "No logs yet",
  'al.time': "Time",
  'al.action': "Action",
  'al.resource': "Resource",
  'al.status': "Status",
} satisfies Record<string, string>
export default messages
