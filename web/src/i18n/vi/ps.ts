// Vietnamese texts of the plugin store messages.
import type en from '../en/ps'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'ps.blockedTitle': "Plugin bị chặn",
  'ps.blockedMsg': "{id} đang bị chặn trong Cài đặt → Trung tâm tin cậy. Hãy bỏ chặn trước khi bật.",
  'ps.unusableTitle': "Không dùng được plugin",
  'ps.unusableMsg': "{id} không có gói mã hợp lệ — đã xóa khỏi danh sách. Hãy nhập lại từ tệp .zip.",
  'ps.purgeFailed': "Không xóa được dữ liệu của plugin",
  'ps.removedTitle': "Đã gỡ plugin",
  'ps.removedPurged': "Đã gỡ {name} cùng toàn bộ dữ liệu.",
  'ps.removedKept': "Đã gỡ {name} khỏi danh sách (dữ liệu vẫn được giữ).",
  'ps.existsTitle': "Plugin đã được cài",
  'ps.existsMsg': "{name} v{version} đã có trong danh sách.",
  'ps.replacedTitle': "Đã thay plugin",
  'ps.replacedMsg': "{name}: đã thay v{old} bằng v{new}.",
  'ps.activeTitle': "Đã bật plugin",
  'ps.activeMsg': "{name} v{version} đã sẵn sàng để dùng.",
  'ps.loadFailTitle': "Không tải được plugin",
  'ps.loadFailMsg': "{name} v{version} — Lỗi: {error}",
  'ps.importFailed': "Không nhập được plugin",
  'ps.updatesTitle': "Có bản cập nhật plugin",
  'ps.updatesMsg': "{n} plugin có phiên bản mới. Vào Cài đặt → Plugin để cập nhật.",
  'ps.updatedTitle': "Đã cập nhật plugin",
  'ps.updatedMsg': "Đã cập nhật {name} lên v{version}. Tải lại để áp dụng.",
  'ps.updateFailed': "Không cập nhật được plugin",
  'ps.rollbackOk': "Đã khôi phục bản trước",
  'ps.rollbackMsg': "Đã đưa {name} về v{version}.",
  'ps.rollbackFailed': "Không khôi phục được bản trước của plugin",
}
export default messages
