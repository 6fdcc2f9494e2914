// English texts of the usage statistics messages.
const messages = {
  'tel.turnedOff': "Usage statistics turned off.",
  'tel.neverSent': "Never sent",
  'tel.cleared': "Local statistics cleared.",
  'tel.sent': "Statistics sent.",
  'tel.notSent': "Nothing was sent.",
  'tel.title': "Usage statistics",
  'tel.toggle': "Share anonymous usage statistics",
  'tel.desc1': "Help improve Zelk by sending anonymous counts of the features you use.",
  'tel.not': "Never sent:",
  'tel.desc2': "your notes, tasks, contacts, file names or any other content.",
  'tel.meta': "{n} queued · last sent: {date}",
  'tel.hide': "Hide data",
  'tel.preview': "Show the data that would be sent",
  'tel.sending': "Sending…",
  'tel.sendNow': "Send now",
  'tel.clear': "Clear local data",
} satisfies Record<string, string>
export default messages
