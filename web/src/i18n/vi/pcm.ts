// Vietnamese texts of the plugin permission confirmation messages.
import type en from '../en/pcm'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'pcm.verified': "Zelk đã xác minh",
  'pcm.selfSigned': "Nhà phát hành tự ký",
  'pcm.official': "Chính thức",
  'pcm.invalid': "Chữ ký không hợp lệ — mã có thể đã bị sửa đổi",
  'pcm.unsigned': "Chưa ký",
  'pcm.label': "Xác nhận quyền cho {name}",
  'pcm.sub': "Plugin bên thứ ba — hãy xem lại các quyền trước khi bật",
  'pcm.requested': "Các quyền được yêu cầu",
  'pcm.reading': "Đang đọc danh sách quyền…",
  'pcm.none': "Plugin này không yêu cầu quyền nào.",
  'pcm.sensitive': "Nhạy cảm",
  'pcm.note': "Chỉ bật plugin từ nguồn bạn tin cậy. Bạn có thể chỉ cho phép plugin có chữ ký trong Cài đặt plugin.",
  'pcm.enabling': "Đang bật…",
  'pcm.agree': "Đồng ý và bật",
}
export default messages
