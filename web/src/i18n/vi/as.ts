// Vietnamese texts of the app shell messages.
import type en from '../en/as'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'as.newVersion': "Đã có phiên bản mới",
  'as.newVersionV': "Đã có phiên bản mới — v{v}",
  'as.newVersionMsg': "Mở Cài đặt để cập nhật Zelk.",
  'as.updateNow': "Cập nhật ngay",
  'as.offline': "Bạn đang ngoại tuyến — các thay đổi sẽ được đồng bộ khi có mạng trở lại",
  'as.openSidebar': "Mở thanh bên",
}
export default messages
