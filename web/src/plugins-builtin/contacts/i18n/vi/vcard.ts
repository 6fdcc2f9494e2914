// Vietnamese texts of the vCard messages.
import type en from '../en/vcard'
import type { Messages } from '@/i18n/keys'
const messages: Messages<typeof en> = {
  'vcard.otherEmail': "Email khác",
  'vcard.otherPhone': "Số điện thoại khác",
  'vcard.noName': "Không có tên",
}
export default messages
