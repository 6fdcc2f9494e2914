// English texts of the calendar import messages.
const messages = {
  'ics.event': "Event",
} satisfies Record<string, string>
export default messages
