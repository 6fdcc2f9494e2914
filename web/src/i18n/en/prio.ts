// English texts of the priority messages.
const messages: Record<string, string> = {
  'prio.none': "No priority",
  'prio.low': "Low",
  'prio.medium': "Medium",
  'prio.mediumShort': "Med",
  'prio.high': "High",
}
export default messages
