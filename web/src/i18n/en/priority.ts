// English texts of the priority messages.
const messages = {
  'priority.none': "No priority",
  'priority.low': "Low",
  'priority.medium': "Medium",
  'priority.mediumShort': "Med",
  'priority.high': "High",
} satisfies Record<string, string>
export default messages
