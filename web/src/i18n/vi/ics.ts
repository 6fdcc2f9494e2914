// Vietnamese texts of the calendar import messages.
import type en from '../en/ics'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'ics.event': "Sự kiện",
}
export default messages
