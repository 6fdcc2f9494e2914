// Vietnamese texts of the marketplace messages.
import type en from '../en/mks'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'mks.offline': "Không kết nối được Marketplace. Hãy kiểm tra kết nối rồi thử lại.",
  'mks.updatesTitle': "Có {n} bản cập nhật plugin",
  'mks.viewNow': "Xem ngay",
  'mks.noSha': "Gói không có mã băm toàn vẹn (sha256) — từ chối cài đặt.",
  'mks.downloadFailed': "Tải xuống thất bại: HTTP {status}",
  'mks.addedPerms': "Phiên bản {version} yêu cầu thêm quyền:\n{perms}\n\nVẫn cập nhật?",
  'mks.addedPermsTitle': "Plugin yêu cầu thêm quyền",
  'mks.update': "Cập nhật",
  'mks.updateCancelled': "Đã hủy cập nhật (chưa cấp quyền mới).",
  'mks.installed': "Đã cài {name}",
  'mks.installFailed': "Cài đặt thất bại: {name}",
  'mks.badResponse': "Marketplace trả về phản hồi không hợp lệ.",
  'mks.needLogin': "Hãy đăng nhập để cài plugin từ Marketplace.",
  'mks.updated': "Đã cập nhật {id}",
  'mks.updateFailed': "Cập nhật thất bại: {id}",
  'mks.activated': "v{version} — plugin đã được bật.",
  'mks.installedOff': "v{version} — đã cài, đang tắt.",
  'mks.desktopOnly': "Chỉ cài được plugin trong ứng dụng desktop",
  'mks.httpsOnly': "Địa chỉ gói không dùng HTTPS — từ chối tải về.",
}
export default messages
