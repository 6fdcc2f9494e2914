// Vietnamese texts of the OAuth sign-in messages.
import type en from '../en/oauth'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'oauth.timeout': "Đăng nhập OAuth đã quá thời gian chờ (5 phút). Vui lòng thử lại.",
  'oauth.expired': "Phiên đã hết hạn — vui lòng kết nối lại",
}
export default messages
