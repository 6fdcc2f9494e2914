// Vietnamese texts of the plugin store messages.
import type en from '../en/pluginStore'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'pluginStore.blockedTitle': "Plugin bị chặn",
  'pluginStore.blockedMsg': "{name} đang bị chặn trong {place}. Hãy bỏ chặn ở đó trước khi bật.",
  'pluginStore.unusableTitle': "Không dùng được plugin",
  'pluginStore.unusableMsg': "{name} không có gói mã hợp lệ — đã xoá khỏi danh sách. Hãy nhập lại từ tệp .zip.",
  'pluginStore.purgeFailed': "Không xoá được dữ liệu của plugin",
  'pluginStore.removedTitle': "Đã gỡ plugin",
  'pluginStore.removedPurged': "Đã gỡ {name} cùng toàn bộ dữ liệu.",
  'pluginStore.removedKept': "Đã gỡ {name} khỏi danh sách (dữ liệu vẫn được giữ).",
  'pluginStore.existsTitle': "Plugin đã được cài",
  'pluginStore.existsMsg': "{name} v{version} đã có trong danh sách.",
  'pluginStore.replacedTitle': "Đã thay plugin",
  'pluginStore.replacedMsg': "{name}: đã thay v{old} bằng v{new}.",
  'pluginStore.activeTitle': "Đã bật plugin",
  'pluginStore.activeMsg': "{name} v{version} đã sẵn sàng để dùng.",
  'pluginStore.loadFailTitle': "Không tải được plugin",
  'pluginStore.loadFailMsg': "{name} v{version} — Lỗi: {error}",
  'pluginStore.importFailed': "Không nhập được plugin",
  'pluginStore.updatesTitle': "Có bản cập nhật plugin",
  'pluginStore.updatesMsg': "{n} plugin có phiên bản mới. Vào Cài đặt → Plugin để cập nhật.",
  'pluginStore.updatedTitle': "Đã cập nhật plugin",
  'pluginStore.updatedMsg': "Đã cập nhật {name} lên v{version}. Tải lại để áp dụng.",
  'pluginStore.updateFailed': "Không cập nhật được plugin",
  'pluginStore.rollbackOk': "Đã khôi phục bản trước",
  'pluginStore.rollbackMsg': "Đã đưa {name} về v{version}.",
  'pluginStore.rollbackFailed': "Không khôi phục được bản trước của plugin",
}
export default messages
