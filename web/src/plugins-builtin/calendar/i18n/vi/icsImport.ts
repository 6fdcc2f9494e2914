// Vietnamese texts of the calendar import messages.
import type en from '../en/icsImport'
import type { Messages } from '@/i18n/keys'
const messages: Messages<typeof en> = {
  'icsImport.event': "Sự kiện",
}
export default messages
