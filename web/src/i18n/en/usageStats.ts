// English texts of the usage statistics messages.
const messages = {
  'usageStats.turnedOff': "Turned off. The reports and counts waiting on this device were deleted.",
  'usageStats.neverSent': "never",
  'usageStats.cleared': "Local statistics cleared.",
  'usageStats.sent': "Statistics sent.",
  'usageStats.notSent': "Nothing to send.",
  'usageStats.notSentKept': "Not sent: the service could not be reached or is busy. The data stays on this device for the next try.",
  'usageStats.refused': "The service refused the data, so it was deleted from this device.",
  'usageStats.title': "Error reports and usage statistics",
  'usageStats.toggle': "Share anonymous error reports and usage statistics",
  'usageStats.desc1': "Help improve Zelk by sending anonymous reports of the errors it meets and daily counts of the plugins you open.",
  'usageStats.not': "Never sent:",
  'usageStats.desc2': "your notes, tasks, contacts, file names or any other content.",
  'usageStats.meta': "{n} queued · last sent: {date}",
  'usageStats.hide': "Hide data",
  'usageStats.preview': "Show the data that would be sent",
  'usageStats.sending': "Sending…",
  'usageStats.sendNow': "Send now",
  'usageStats.clear': "Clear local data",
} satisfies Record<string, string>
export default messages
