// Vietnamese texts of the sidebar messages.
import type en from '../en/sb'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'sb.account': "Tài khoản",
  'sb.today': "Hôm nay",
  'sb.pluginError': "Plugin này đang gặp lỗi",
  'sb.pluginWarn': "Plugin này cần được kiểm tra",
  'sb.allPlugins': "Tất cả plugin",
  'sb.search': "Tìm kiếm",
  'sb.notifications': "Thông báo",
  'sb.trash': "Thùng rác",
  'sb.settingsUpdate': "Cài đặt — đã có phiên bản {v}",
  'sb.new': "Cài đặt — đã có phiên bản mới",
  'sb.settings': "Cài đặt",
  'sb.updateBadge': "Có bản cập nhật",
  'sb.open': "Mở thanh bên",
  'sb.collapse': "Thu gọn thanh bên",
  'sb.toggle': "{action} ({keys})",
}
export default messages
