// Vietnamese texts of the account and encryption messages.
import type en from '../en/accountKey'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'accountKey.noRk': "Tài khoản này chưa có Khóa khôi phục.",
  'accountKey.badRk': "Khóa khôi phục không đúng.",
  'accountKey.locked': "Khóa mã hóa chưa được mở.",
  'accountKey.network': "Không kết nối được máy chủ. Hãy kiểm tra kết nối mạng.",
  'accountKey.server': "Lỗi máy chủ (HTTP {status}). Vui lòng thử lại sau.",
  'accountKey.keyringLocked': "Kho khóa (keyring) của hệ thống đang khóa nên Zelk chưa đọc được phiên đăng nhập. Hãy mở khóa để tiếp tục đăng nhập.",
  'accountKey.keyringUnlock': "Mở khóa keyring",
  'accountKey.keyringStillLocked': "Keyring vẫn đang khóa.",
}
export default messages
