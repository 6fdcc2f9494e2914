// Vietnamese texts of the password change messages.
import type en from '../en/pw'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'pw.mismatch': "Mật khẩu không khớp.",
  'pw.changed': "Đã đổi mật khẩu.",
  'pw.title': "Đổi mật khẩu",
  'pw.new': "Mật khẩu mới",
  'pw.confirm': "Xác nhận mật khẩu mới",
  'pw.again': "Nhập lại mật khẩu mới",
  'pw.show': "Hiện mật khẩu",
}
export default messages
