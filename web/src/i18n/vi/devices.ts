// Vietnamese texts of the devices and access messages.
import type en from '../en/devices'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'devices.signOutTitle': "Đăng xuất thiết bị này?",
  'devices.signOutMsg': "{name} sẽ bị đăng xuất và ngừng đồng bộ.",
  'devices.remove': "Đăng xuất",
  'devices.title': "Thiết bị và quyền truy cập",
  'devices.reload': "Tải lại",
  'devices.devices': "Thiết bị đã đăng nhập",
  'devices.signInToView': "Đăng nhập để xem các thiết bị.",
  'devices.noDevices': "Không có thiết bị nào",
  'devices.thisDevice': "Thiết bị này",
  'devices.active': "Hoạt động lần cuối {date}",
  'devices.grants': "Quyền truy cập tệp",
  'devices.grantsHint': "Các thư mục và tệp bạn đã cho phép Zelk mở.",
  'devices.noGrants': "Chưa có thư mục hay tệp nào",
  'devices.folder': "Thư mục",
  'devices.file': "Tệp",
}
export default messages
