// English texts of the calendar import messages.
const messages: Record<string, string> = {
  'ics.event': "Event",
}
export default messages
