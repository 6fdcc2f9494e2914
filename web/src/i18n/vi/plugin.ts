// Vietnamese texts of the plugin messages.
import type en from '../en/plugin'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'plugin.reloaded': "Đã tải lại plugin",
  'plugin.reloadedMsg': "Đã tải lại {name}.",
  'plugin.reloadFailed': "Không tải lại được plugin",
  'plugin.importTitle': "Chọn gói plugin (.zip)",
}
export default messages
