// Vietnamese texts of the sidebar messages.
import type en from '../en/sidebar'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'sidebar.account': "Tài khoản",
  'sidebar.today': "Hôm nay",
  'sidebar.pluginError': "Plugin này đang gặp lỗi",
  'sidebar.pluginWarn': "Plugin này cần được kiểm tra",
  'sidebar.pluginFailed': "{name} không khởi động được: {error}",
  'sidebar.allPlugins': "Tất cả plugin",
  'sidebar.search': "Tìm kiếm",
  'sidebar.notifications': "Thông báo",
  'sidebar.trash': "Thùng rác",
  'sidebar.settingsUpdate': "Cài đặt — đã có phiên bản {v}",
  'sidebar.new': "Cài đặt — đã có phiên bản mới",
  'sidebar.settings': "Cài đặt",
  'sidebar.updateBadge': "Có bản cập nhật",
  'sidebar.open': "Mở thanh bên",
  'sidebar.collapse': "Thu gọn thanh bên",
  'sidebar.toggle': "{action} ({keys})",
}
export default messages
