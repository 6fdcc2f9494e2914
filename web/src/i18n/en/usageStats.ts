// English texts of the usage statistics messages.
const messages = {
  'usageStats.turnedOff': "Usage statistics turned off.",
  'usageStats.neverSent': "Never sent",
  'usageStats.cleared': "Local statistics cleared.",
  'usageStats.sent': "Statistics sent.",
  'usageStats.notSent': "Nothing was sent.",
  'usageStats.title': "Usage statistics",
  'usageStats.toggle': "Share anonymous usage statistics",
  'usageStats.desc1': "Help improve Zelk by sending anonymous counts of the features you use.",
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
