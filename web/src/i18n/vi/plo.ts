// Vietnamese texts of the plugin outlet messages.
import type en from '../en/plo'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'plo.loading': "Đang tải {name}…",
  'plo.failed': "Không tải được {name}",
}
export default messages
