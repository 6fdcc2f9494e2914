// Vietnamese texts of the Apple Notes import messages.
import type en from '../en/an'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'an.title': "Apple Notes",
  'an.source': "Ứng dụng Ghi chú của macOS",
  'an.hint': "Đọc ghi chú từ ứng dụng Ghi chú trên máy Mac này. macOS có thể hỏi bạn có cho phép Zelk điều khiển Ghi chú không.",
  'an.start': "Nhập từ Apple Notes",
  'an.reading': "Đang đọc Apple Notes… {done}",
  'an.readingOf': "Đang đọc Apple Notes… {done} / {total}",
  'an.importingOf': "Đang nhập… {done} / {total}",
  'an.sumAdded': "Đã thêm {n} ghi chú",
  'an.sumUpdated': "{n} được cập nhật",
  'an.sumUnchanged': "{n} không đổi",
  'an.sumKeptEdited': "{n} được giữ nguyên vì bạn đã sửa trong Zelk",
  'an.sumDeleted': "{n} bị gỡ bỏ",
  'an.sumLocked': "bỏ qua {n} ghi chú bị khóa",
  'an.sumTrashed': "{n} được chuyển vào thùng rác",
  'an.sumFailed': "{n} lỗi",
  'an.sumAttachments': "Không tìm thấy {n} tệp đính kèm.",
  'an.errDenied': "Zelk chưa được phép đọc Apple Notes. Hãy cho phép trong Cài đặt hệ thống → Quyền riêng tư & Bảo mật → Tự động hóa.",
  'an.errUnavailable': "Ứng dụng Ghi chú không khả dụng.",
  'an.errTimeout': "Apple Notes phản hồi quá lâu. Vui lòng thử lại.",
  'an.errUnsupported': "Chỉ có thể nhập Apple Notes trên macOS.",
  'an.errCancelled': "Đã hủy nhập.",
  'an.errBusy': "Đang có một lượt nhập Apple Notes khác.",
  'an.errNoExport': "Apple Notes không trả về dữ liệu.",
  'an.errOther': "Không đọc được Apple Notes: {e}",
}
export default messages
