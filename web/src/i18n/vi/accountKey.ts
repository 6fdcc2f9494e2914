// Vietnamese texts of the account and encryption messages.
import type en from '../en/accountKey'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'accountKey.noRk': "Tài khoản này chưa có Khoá khôi phục.",
  'accountKey.badRk': "Khoá khôi phục không đúng.",
  'accountKey.mismatchNoRk': "Khoá mã hoá của thiết bị này không khớp với tài khoản nên Khoá khôi phục tạo ở đây sẽ không mở được dữ liệu đã đồng bộ. Hãy đăng xuất rồi đăng nhập lại trước.",
  'accountKey.locked': "Khoá mã hoá chưa được mở.",
  'accountKey.network': "Không kết nối được máy chủ. Hãy kiểm tra kết nối mạng.",
  'accountKey.server': "Lỗi máy chủ (HTTP {status}). Vui lòng thử lại sau.",
  'accountKey.keyringLocked': "Kho khoá (keyring) của hệ thống đang khoá nên Zelk chưa đọc được phiên đăng nhập. Hãy mở khoá để tiếp tục đăng nhập.",
  'accountKey.keyringUnlock': "Mở kho khoá",
  'accountKey.keyringStillLocked': "Kho khoá của hệ thống vẫn đang khoá.",
}
export default messages
