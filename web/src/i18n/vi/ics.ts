// Vietnamese texts of the calendar import messages.
const messages: Record<string, string> = {
  'ics.event': "Sự kiện",
}
export default messages
