// Vietnamese texts of the marketplace messages.
import type en from '../en/marketplace'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'marketplace.offline': "Không kết nối được Marketplace. Hãy kiểm tra kết nối rồi thử lại.",
  'marketplace.updatesTitle': "Có {n} bản cập nhật plugin",
  'marketplace.viewNow': "Xem ngay",
  'marketplace.noSha': "Gói không có mã băm toàn vẹn (sha256) — từ chối cài đặt.",
  'marketplace.downloadFailed': "Tải xuống thất bại: HTTP {status}",
  'marketplace.addedPerms': "Phiên bản {version} yêu cầu thêm quyền:\n{perms}\n\nVẫn cập nhật?",
  'marketplace.addedPermsTitle': "Plugin yêu cầu thêm quyền",
  'marketplace.update': "Cập nhật",
  'marketplace.updateCancelled': "Đã huỷ cập nhật (chưa cấp quyền mới).",
  'marketplace.installed': "Đã cài {name}",
  'marketplace.installFailed': "Cài đặt thất bại: {name}",
  'marketplace.badResponse': "Marketplace trả về phản hồi không hợp lệ.",
  'marketplace.needLogin': "Hãy đăng nhập để cài plugin từ Marketplace.",
  'marketplace.updated': "Đã cập nhật {name}",
  'marketplace.updateFailed': "Cập nhật thất bại: {name}",
  'marketplace.activated': "v{version} — plugin đã được bật.",
  'marketplace.installedOff': "v{version} — đã cài, đang tắt.",
  'marketplace.desktopOnly': "Chỉ cài được plugin trong ứng dụng desktop",
  'marketplace.httpsOnly': "Địa chỉ gói không dùng HTTPS — từ chối tải về.",
}
export default messages
