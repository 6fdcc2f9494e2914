// Vietnamese texts of the password change messages.
import type en from '../en/password'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'password.mismatch': "Mật khẩu không khớp.",
  'password.changed': "Đã đổi mật khẩu.",
  'password.title': "Đổi mật khẩu",
  'password.new': "Mật khẩu mới",
  'password.confirm': "Xác nhận mật khẩu mới",
  'password.again': "Nhập lại mật khẩu mới",
  'password.show': "Hiện mật khẩu",
}
export default messages
