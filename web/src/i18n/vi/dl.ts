// Vietnamese texts of the devices and access messages.
import type en from '../en/dl'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'dl.signOutTitle': "Đăng xuất thiết bị này?",
  'dl.signOutMsg': "{name} sẽ bị đăng xuất và ngừng đồng bộ.",
  'dl.remove': "Đăng xuất",
  'dl.title': "Thiết bị và quyền truy cập",
  'dl.reload': "Tải lại",
  'dl.devices': "Thiết bị đã đăng nhập",
  'dl.signInToView': "Đăng nhập để xem các thiết bị.",
  'dl.noDevices': "Không có thiết bị nào",
  'dl.thisDevice': "Thiết bị này",
  'dl.active': "Hoạt động lần cuối {date}",
  'dl.grants': "Quyền truy cập tệp",
  'dl.grantsHint': "Các thư mục và tệp bạn đã cho phép Zelk mở.",
  'dl.noGrants': "Chưa có thư mục hay tệp nào",
  'dl.folder': "Thư mục",
  'dl.file': "Tệp",
}
export default messages
