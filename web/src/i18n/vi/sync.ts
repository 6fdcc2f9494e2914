// Vietnamese texts of the cloud sync messages.
import type en from '../en/sync'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'sync.syncing': "Đang đồng bộ…",
  'sync.synced': "Đã đồng bộ",
  'sync.failed': "Đồng bộ thất bại",
  'sync.quarTitle': "Một số thay đổi không thể áp dụng",
  'sync.quarMsg': "{n} thay đổi từ đám mây đã được để riêng. Xem chi tiết trong Cài đặt → Hệ thống.",
  'sync.pluginOff': "Plugin của mục này đang tắt — hãy bật lại rồi thử lại.",
  'sync.quotaTitle': "Dung lượng đám mây đã đầy",
  'sync.quotaMsg': "{n} thay đổi chưa được tải lên: đã dùng {used} MB trên {quota} MB. Chúng được giữ trên máy này cho đến khi có thêm chỗ trống.",
  'sync.tooLargeTitle': "Mục quá lớn để đồng bộ",
  'sync.tooLargeMsg': "{names} không thể đồng bộ: mỗi mục tối đa {limit} MB.",
  'sync.tooLargeMore': "và {n} mục khác",
  'sync.kind.notes': "Ghi chú",
  'sync.kind.journal_entries': "Trang nhật ký",
  'sync.kind.contacts': "Liên hệ",
  'sync.kind.tasks': "Công việc",
  'sync.kind.events': "Sự kiện",
  'sync.kind.kanban_cards': "Thẻ Kanban",
  'sync.rejectTitle': "Máy chủ từ chối thay đổi",
  'sync.rejectMsg': "Máy chủ không chấp nhận {n} thay đổi.",
  'sync.conflictTitle': "Xung đột đồng bộ",
  'sync.conflictMsg': "{n} mục đã được sửa trên thiết bị khác. Phiên bản mới hơn đã được giữ.",
  'sync.noKey': "Đồng bộ cần khoá mã hoá. Hãy nhập Khoá khôi phục trong Cài đặt → Hệ thống.",
  'sync.keyMismatch': "Khoá mã hoá trên máy này không khớp với tài khoản của bạn.",
  'sync.verifyWait': "Vui lòng đợi một lát trước khi yêu cầu gửi lại email.",
  'sync.verifyFailed': "Không kiểm tra được trạng thái xác minh email.",
}
export default messages
