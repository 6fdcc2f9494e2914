// Vietnamese texts of the cloud sync messages.
import type en from '../en/sync'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'sync.syncing': "Đang đồng bộ…",
  'sync.synced': "Đã đồng bộ",
  'sync.failed': "Đồng bộ thất bại",
  'sync.quarTitle': "Một số thay đổi không thể áp dụng",
  'sync.quarMsg': "{n} thay đổi từ đám mây đã được để riêng. Xem chi tiết trong Cài đặt → Hệ thống.",
  'sync.pluginOff': "Thay đổi của một plugin đang tắt đã được giữ lại và sẽ được áp dụng khi bật lại plugin.",
  'sync.quotaTitle': "Dung lượng đám mây đã đầy",
  'sync.quotaMsg': "Các thay đổi mới được giữ trên máy này cho đến khi có thêm chỗ trống.",
  'sync.tooLargeTitle': "Mục quá lớn để đồng bộ",
  'sync.tooLargeMsg': "{kind} “{title}” quá lớn để đồng bộ.",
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
  'sync.noKey': "Đồng bộ cần khóa mã hóa. Hãy nhập Khóa khôi phục trong Cài đặt → Hệ thống.",
  'sync.keyMismatch': "Khóa mã hóa trên máy này không khớp với tài khoản của bạn.",
  'sync.verifyWait': "Hãy xác minh email để bắt đầu đồng bộ.",
  'sync.verifyFailed': "Không kiểm tra được trạng thái xác minh email.",
}
export default messages
