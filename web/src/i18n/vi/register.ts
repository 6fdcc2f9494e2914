// Vietnamese texts of the registration messages.
import type en from '../en/register'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'register.brand1': "Bắt đầu với",
  'register.brand2': "không gian làm việc của riêng bạn",
  'register.brandDesc': "Tạo tài khoản miễn phí để đồng bộ dữ liệu an toàn giữa các thiết bị.",
  'register.feat1': "Đồng bộ mã hoá đầu cuối",
  'register.feat3': "Bắt đầu miễn phí",
  'register.title': "Tạo tài khoản",
  'register.subtitle': "Chỉ mất một phút",
  'register.name': "Tên hiển thị",
  'register.namePh': "Tên của bạn",
  'register.pwPh': "Ít nhất 8 ký tự",
  'register.confirm': "Xác nhận mật khẩu",
  'register.hideConfirm': "Ẩn mật khẩu xác nhận",
  'register.showConfirm': "Hiện mật khẩu xác nhận",
  'register.haveAccount': "Đã có tài khoản?",
  'register.tos1': "Khi tạo tài khoản, bạn đồng ý với",
  'register.terms': "Điều khoản dịch vụ",
  'register.and': "và",
  'register.privacy': "Chính sách quyền riêng tư",
  'register.nameRequired': "Vui lòng nhập tên.",
  'register.pwShort': "Mật khẩu phải có ít nhất 8 ký tự.",
  'register.pwMismatch': "Mật khẩu không khớp.",
}
export default messages
