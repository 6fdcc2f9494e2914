// Vietnamese texts of the sign-in prompt messages.
import type en from '../en/signInPrompt'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'signInPrompt.title': "Đăng nhập để dùng tính năng này",
  'signInPrompt.desc': "Tài khoản Zelk cho phép đồng bộ dữ liệu, quản lý hồ sơ và thiết bị.",
  'signInPrompt.f3': "Quản lý các thiết bị đã đăng nhập",
  'signInPrompt.f4': "Bảo vệ tài khoản bằng xác thực hai lớp",
  'signInPrompt.createFree': "Tạo tài khoản miễn phí",
}
export default messages
