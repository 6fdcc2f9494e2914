// Vietnamese texts of the import and export helper messages.
import type en from '../en/io'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'io.recurring': "{n} sự kiện lặp lại không có quy tắc được nhập thành sự kiện đơn.",
  'io.cancelled': "{n} sự kiện trong tệp đã bị hủy.",
  'io.noContacts': "Không tìm thấy liên hệ nào trong tệp.",
  'io.desktopOnly': "Chỉ có trong ứng dụng máy tính.",
  'io.pickExportDir': "Chọn nơi lưu thư mục ghi chú",
  'io.cancelledOp': "Đã hủy.",
  'io.noNotes': "Không có ghi chú để xuất.",
  'io.notebookFallback': "Sổ tay",
  'io.untitled': "Không có tiêu đề",
  'io.pickImportDir': "Chọn thư mục ghi chú",
  'io.added': "Đã nhập {n} {unit}",
  'io.skipped': "bỏ qua {n} mục trùng",
  'io.failed': "{n} lỗi",
}
export default messages
