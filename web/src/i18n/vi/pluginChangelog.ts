// Vietnamese texts of the plugin changelog messages.
import type en from '../en/pluginChangelog'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'pluginChangelog.label': "Cập nhật {name}",
  'pluginChangelog.whatsNew': "Có gì mới",
  'pluginChangelog.later': "Để sau",
  'pluginChangelog.updating': "Đang cập nhật…",
  'pluginChangelog.updateTo': "Cập nhật lên v{v}",
}
export default messages
