// Vietnamese texts of the note import messages.
import type en from '../en/noteImport'
import type { Messages } from '@/i18n/keys'
const messages: Messages<typeof en> = {
  'noteImport.note': "Ghi chú",
}
export default messages
