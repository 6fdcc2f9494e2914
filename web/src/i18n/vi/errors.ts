// Vietnamese texts of failures shown to the user.
import type en from '../en/errors'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'errors.unreachable': "Không kết nối được tới máy chủ. Hãy kiểm tra kết nối mạng rồi thử lại.",
  'errors.unreachableMail': "Không kết nối được tới máy chủ thư. Hãy kiểm tra tên máy chủ, cổng trong cài đặt email và kết nối mạng.",
  'errors.timeout': "Máy chủ phản hồi quá lâu. Hãy thử lại sau ít phút.",
  'errors.tls': "Không tạo được kết nối bảo mật tới máy chủ. Hãy kiểm tra ngày giờ của máy tính rồi thử lại.",
  'errors.tlsMail': "Không tạo được kết nối bảo mật tới máy chủ thư. Hãy kiểm tra kiểu bảo mật (SSL/TLS hoặc STARTTLS) và cổng.",
  'errors.blocked': "Địa chỉ này không được phép: nó trỏ vào chính máy tính này hoặc mạng nội bộ của bạn.",
  'errors.badAddress': "Địa chỉ không hợp lệ. Hãy kiểm tra lại rồi thử lại.",
  'errors.auth': "Phiên đăng nhập đã hết. Hãy đăng nhập lại.",
  'errors.authSignIn': "Email hoặc mật khẩu không đúng.",
  'errors.authMail': "Máy chủ thư không chấp nhận tên đăng nhập hoặc mật khẩu. Hãy kiểm tra lại trong cài đặt email.",
  'errors.rateLimited': "Bạn đã thử quá nhiều lần. Hãy chờ vài phút rồi thử lại.",
  'errors.notFound': "Máy chủ không tìm thấy nội dung được yêu cầu. Hãy thử lại sau.",
  'errors.tooLarge': "Dữ liệu quá lớn để gửi hoặc nhận.",
  'errors.serverError': "Máy chủ gặp sự cố và không trả lời được. Hãy thử lại sau.",
  'errors.rejected': "Máy chủ không chấp nhận yêu cầu. Hãy kiểm tra thông tin đã nhập rồi thử lại.",
  'errors.rejectedMail': "Máy chủ thư từ chối thư. Hãy kiểm tra địa chỉ người nhận và cài đặt email.",
  'errors.notConfigured': "Email chưa được thiết lập. Hãy điền cài đặt email trước.",
  'errors.noPassword': "Chưa lưu mật khẩu email. Hãy nhập mật khẩu trong cài đặt email.",
  'errors.unknown': "Đã xảy ra lỗi. Xem phần chi tiết để biết chuyện gì đã xảy ra.",
  'errors.details': "Chi tiết",
  'errors.hideDetails': "Ẩn chi tiết",
}
export default messages
