// Vietnamese texts of the plugin page messages.
import type en from '../en/dpv'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'dpv.loading': "Đang tải plugin {id}…",
  'dpv.loadFailed': "Không tải được plugin",
  'dpv.retry': "Thử lại",
  'dpv.manage': "Quản lý plugin",
  'dpv.notActive': "Plugin chưa hoạt động",
  'dpv.notActiveMsg': "Plugin {id} chưa được bật hoặc chưa được cài.",
  'dpv.enable': "Bật trong Cài đặt",
  'dpv.running': "Plugin đang chạy",
  'dpv.runningMsg1': "Plugin này không có trang riêng.",
  'dpv.runningMsg2': "Plugin hoạt động ở chế độ nền hoặc bổ sung tính năng cho các phần khác của ứng dụng.",
  'dpv.notFound': "Không tìm thấy plugin",
}
export default messages
