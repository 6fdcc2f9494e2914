// Vietnamese texts of the OAuth sign-in messages.
const messages: Record<string, string> = {
  'oa.timeout': "Đăng nhập OAuth đã quá thời gian chờ (5 phút). Vui lòng thử lại.",
  'oa.expired': "Phiên đã hết hạn — vui lòng kết nối lại",
}
export default messages
