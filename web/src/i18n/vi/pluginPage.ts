// Vietnamese texts of the plugin page messages.
import type en from '../en/pluginPage'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'pluginPage.loading': "Đang tải plugin {id}…",
  'pluginPage.loadFailed': "Không tải được plugin",
  'pluginPage.retry': "Thử lại",
  'pluginPage.manage': "Quản lý plugin",
  'pluginPage.notActive': "Plugin chưa hoạt động",
  'pluginPage.notActiveMsg': "Plugin {id} chưa được bật hoặc chưa được cài.",
  'pluginPage.enable': "Bật trong Cài đặt",
  'pluginPage.running': "Plugin đang chạy",
  'pluginPage.runningMsg1': "Plugin này không có trang riêng.",
  'pluginPage.runningMsg2': "Plugin hoạt động ở chế độ nền hoặc bổ sung tính năng cho các phần khác của ứng dụng.",
  'pluginPage.notFound': "Không tìm thấy plugin",
  'pluginPage.blocked': "{name} đang bị chặn",
  'pluginPage.blockedMsg': "Plugin đã bị chặn trong trung tâm tin cậy nên không chạy. Bỏ chặn ở đó để dùng lại.",
  'pluginPage.openTrust': "Mở trung tâm tin cậy",
}
export default messages
