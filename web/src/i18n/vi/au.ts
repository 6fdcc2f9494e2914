// Vietnamese texts of the account and encryption messages.
import type en from '../en/au'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'au.noRk': "Tài khoản này chưa có Khóa khôi phục.",
  'au.badRk': "Khóa khôi phục không đúng.",
  'au.locked': "Khóa mã hóa chưa được mở.",
  'au.network': "Không kết nối được máy chủ. Hãy kiểm tra kết nối mạng.",
  'au.server': "Lỗi máy chủ (HTTP {status}). Vui lòng thử lại sau.",
}
export default messages
