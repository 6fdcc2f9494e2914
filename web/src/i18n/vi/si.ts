// Vietnamese texts of the sync indicator messages.
import type en from '../en/si'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'si.recovery': "Cần Khóa khôi phục",
  'si.keyMismatch': "Khóa mã hóa không khớp",
  'si.offline': "Ngoại tuyến",
  'si.syncing': "Đang đồng bộ…",
  'si.error': "Lỗi đồng bộ",
  'si.errorDetail': "Lỗi đồng bộ: {error}",
  'si.conflicts': "{n} xung đột",
  'si.quarantined': "{n} bị cách ly",
  'si.syncedAt': "Đã đồng bộ {time}",
  'si.on': "Đồng bộ đang bật",
}
export default messages
