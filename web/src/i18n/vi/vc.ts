// Vietnamese texts of the vCard messages.
import type en from '../en/vc'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'vc.otherEmail': "Email khác",
  'vc.otherPhone': "Số điện thoại khác",
  'vc.noName': "Không có tên",
}
export default messages
