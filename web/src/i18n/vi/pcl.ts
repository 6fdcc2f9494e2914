// Vietnamese texts of the plugin changelog messages.
import type en from '../en/pcl'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'pcl.label': "Cập nhật {name}",
  'pcl.whatsNew': "Có gì mới",
  'pcl.later': "Để sau",
  'pcl.updating': "Đang cập nhật…",
  'pcl.updateTo': "Cập nhật lên v{v}",
}
export default messages
