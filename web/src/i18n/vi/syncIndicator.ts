// Vietnamese texts of the sync indicator messages.
import type en from '../en/syncIndicator'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'syncIndicator.recovery': "Cần Khoá khôi phục",
  'syncIndicator.keyMismatch': "Khoá mã hoá không khớp",
  'syncIndicator.offline': "Ngoại tuyến",
  'syncIndicator.syncing': "Đang đồng bộ…",
  'syncIndicator.error': "Lỗi đồng bộ",
  'syncIndicator.errorDetail': "Lỗi đồng bộ: {error}",
  'syncIndicator.conflicts': "{n} xung đột",
  'syncIndicator.quarantined': "{n} bị cách ly",
  'syncIndicator.syncedAt': "Đã đồng bộ {time}",
  'syncIndicator.on': "Đồng bộ đang bật",
}
export default messages
