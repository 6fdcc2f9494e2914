// Vietnamese texts of the import and export helper messages.
import type en from '../en/importCounts'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'importCounts.recurring': "{n} sự kiện lặp lại không có quy tắc được nhập thành sự kiện đơn.",
  'importCounts.cancelled': "{n} sự kiện trong tệp đã bị huỷ.",
  'importCounts.noContacts': "Không tìm thấy liên hệ nào trong tệp.",
  'importCounts.desktopOnly': "Chỉ có trong ứng dụng máy tính.",
  'importCounts.pickExportDir': "Chọn nơi lưu thư mục ghi chú",
  'importCounts.cancelledOp': "Đã huỷ.",
  'importCounts.noNotes': "Không có ghi chú để xuất.",
  'importCounts.notebookFallback': "Sổ tay",
  'importCounts.untitled': "Không có tiêu đề",
  'importCounts.pickImportDir': "Chọn thư mục ghi chú",
  'importCounts.added': "Đã nhập {n} {unit}",
  'importCounts.skipped': "bỏ qua {n} mục trùng",
  'importCounts.failed': "{n} lỗi",
  'importCounts.vcfBeside': "{n} thẻ trùng số điện thoại, email hoặc tên với một liên hệ nhưng khác ở trường cả hai đều có: đã nhập thành liên hệ riêng, xem Liên hệ trùng lặp.",
}
export default messages
