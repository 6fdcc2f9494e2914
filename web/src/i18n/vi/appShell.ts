// Vietnamese texts of the app shell messages.
import type en from '../en/appShell'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'appShell.newVersion': "Đã có phiên bản mới",
  'appShell.newVersionV': "Đã có phiên bản mới — v{v}",
  'appShell.newVersionMsg': "Mở Cài đặt để cập nhật Zelk.",
  'appShell.updateNow': "Cập nhật ngay",
  'appShell.offline': "Bạn đang ngoại tuyến — các thay đổi sẽ được đồng bộ khi có mạng trở lại",
  'appShell.openSidebar': "Mở thanh bên",
}
export default messages
