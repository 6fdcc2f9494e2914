// Vietnamese texts of the registration messages.
import type en from '../en/reg'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'reg.brand1': "Bắt đầu với",
  'reg.brand2': "không gian làm việc của riêng bạn",
  'reg.brandDesc': "Tạo tài khoản miễn phí để đồng bộ dữ liệu an toàn giữa các thiết bị.",
  'reg.feat1': "Đồng bộ mã hóa đầu cuối",
  'reg.feat3': "Bắt đầu miễn phí",
  'reg.title': "Tạo tài khoản",
  'reg.subtitle': "Chỉ mất một phút",
  'reg.name': "Tên hiển thị",
  'reg.namePh': "Tên của bạn",
  'reg.pwPh': "Ít nhất 8 ký tự",
  'reg.confirm': "Xác nhận mật khẩu",
  'reg.hideConfirm': "Ẩn mật khẩu xác nhận",
  'reg.showConfirm': "Hiện mật khẩu xác nhận",
  'reg.haveAccount': "Đã có tài khoản?",
  'reg.tos1': "Khi tạo tài khoản, bạn đồng ý với",
  'reg.terms': "Điều khoản dịch vụ",
  'reg.and': "và",
  'reg.privacy': "Chính sách quyền riêng tư",
  'reg.nameRequired': "Vui lòng nhập tên.",
  'reg.pwShort': "Mật khẩu phải có ít nhất 8 ký tự.",
  'reg.pwMismatch': "Mật khẩu không khớp.",
}
export default messages
