// English texts of the priority messages.
const messages = {
  'prio.none': "No priority",
  'prio.low': "Low",
  'prio.medium': "Medium",
  'prio.mediumShort': "Med",
  'prio.high': "High",
} satisfies Record<string, string>
export default messages
