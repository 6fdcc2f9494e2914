// Vietnamese texts of the plugin permission confirmation messages.
import type en from '../en/pluginConsent'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'pluginConsent.verified': "Zelk đã xác minh",
  'pluginConsent.selfSigned': "Nhà phát hành tự ký",
  'pluginConsent.official': "Chính thức",
  'pluginConsent.invalid': "Chữ ký không hợp lệ — mã có thể đã bị sửa đổi",
  'pluginConsent.unsigned': "Chưa ký",
  'pluginConsent.label': "Xác nhận quyền cho {name}",
  'pluginConsent.sub': "Plugin bên thứ ba — hãy xem lại các quyền trước khi bật",
  'pluginConsent.requested': "Các quyền được yêu cầu",
  'pluginConsent.reading': "Đang đọc danh sách quyền…",
  'pluginConsent.none': "Plugin này không yêu cầu quyền nào.",
  'pluginConsent.sensitive': "Nhạy cảm",
  'pluginConsent.note': "Chỉ bật plugin từ nguồn bạn tin cậy. Bạn có thể chỉ cho phép plugin có chữ ký trong Cài đặt plugin.",
  'pluginConsent.enabling': "Đang bật…",
  'pluginConsent.agree': "Đồng ý và bật",
}
export default messages
