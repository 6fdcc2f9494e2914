// Vietnamese texts of the OAuth sign-in messages.
import type en from '../en/oa'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'oa.timeout': "Đăng nhập OAuth đã quá thời gian chờ (5 phút). Vui lòng thử lại.",
  'oa.expired': "Phiên đã hết hạn — vui lòng kết nối lại",
}
export default messages
