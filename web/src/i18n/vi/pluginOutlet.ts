// Vietnamese texts of the plugin outlet messages.
import type en from '../en/pluginOutlet'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'pluginOutlet.loading': "Đang tải {name}…",
  'pluginOutlet.failed': "Không tải được {name}",
}
export default messages
