// Vietnamese texts of the note import messages.
import type en from '../en/nm'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'nm.note': "Ghi chú",
}
export default messages
