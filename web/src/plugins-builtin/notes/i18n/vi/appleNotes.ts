// Vietnamese texts of the Apple Notes import messages.
import type en from '../en/appleNotes'
import type { Messages } from '@/i18n/keys'
const messages: Messages<typeof en> = {
  'appleNotes.title': "Apple Notes",
  'appleNotes.source': "Ứng dụng Ghi chú của macOS",
  'appleNotes.hint': "Đọc ghi chú từ ứng dụng Ghi chú của máy Mac. macOS có thể hỏi bạn có cho phép Zelk điều khiển Ghi chú không.",
  'appleNotes.start': "Nhập từ Apple Notes",
  'appleNotes.reading': "Đang đọc Apple Notes… {done}",
  'appleNotes.readingOf': "Đang đọc Apple Notes… {done} / {total}",
  'appleNotes.importingOf': "Đang nhập… {done} / {total}",
  'appleNotes.sumAdded': "Đã thêm {n} ghi chú",
  'appleNotes.sumUpdated': "{n} được cập nhật",
  'appleNotes.sumUnchanged': "{n} không đổi",
  'appleNotes.sumKeptEdited': "{n} được giữ nguyên vì bạn đã sửa trong Zelk",
  'appleNotes.sumDeleted': "bỏ qua {n} ghi chú bạn đã xoá trong Zelk",
  'appleNotes.sumLocked': "bỏ qua {n} ghi chú bị khoá",
  'appleNotes.sumTrashed': "bỏ qua {n} ghi chú trong Đã xoá gần đây",
  'appleNotes.sumFailed': "{n} lỗi",
  'appleNotes.sumAttachments': "Không tìm thấy {n} tệp đính kèm.",
  'appleNotes.errDenied': "Zelk chưa được phép đọc Apple Notes. Hãy cho phép trong Cài đặt hệ thống → Quyền riêng tư & Bảo mật → Tự động hoá.",
  'appleNotes.errUnavailable': "Ứng dụng Ghi chú không khả dụng.",
  'appleNotes.errTimeout': "Apple Notes phản hồi quá lâu. Vui lòng thử lại.",
  'appleNotes.errUnsupported': "Chỉ có thể nhập Apple Notes trên macOS.",
  'appleNotes.errCancelled': "Đã huỷ nhập.",
  'appleNotes.errBusy': "Đang có một lượt nhập Apple Notes khác.",
  'appleNotes.errNoExport': "Apple Notes không trả về dữ liệu.",
  'appleNotes.errOther': "Không đọc được Apple Notes: {e}",
}
export default messages
