// English texts of the plugin activity log messages.
const messages = {
  'activityLog.title': "Plugin activity log",
  'activityLog.allPlugins': "All plugins",
  'activityLog.refresh': "Refresh",
  'activityLog.clear30Tip': "Delete logs older than 30 days",
  'activityLog.days30': "30 days",
  'activityLog.clear7Tip': "Delete logs older than 7 days (the last 7 days are always kept)",
  'activityLog.days7': "7 days",
  'activityLog.entries': "{n} entry|{n} entries",
  'activityLog.ok': "{n} succeeded",
  'activityLog.failed': "{n} failed",
  'activityLog.none': "No logs yet",
  'activityLog.time': "Time",
  'activityLog.action': "Action",
  'activityLog.resource': "Resource",
  'activityLog.status': "Status",
  'activityLog.rowOk': "Succeeded",
  'activityLog.rowFailed': "Failed",
} satisfies Record<string, string>
export default messages
