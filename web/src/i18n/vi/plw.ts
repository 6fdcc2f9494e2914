// Vietnamese texts of the sign-in prompt messages.
import type en from '../en/plw'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'plw.title': "Đăng nhập để dùng tính năng này",
  'plw.desc': "Tài khoản Zelk cho phép đồng bộ dữ liệu, quản lý hồ sơ và thiết bị.",
  'plw.f3': "Quản lý các thiết bị đã đăng nhập",
  'plw.f4': "Bảo vệ tài khoản bằng xác thực hai lớp",
  'plw.createFree': "Tạo tài khoản miễn phí",
}
export default messages
