// Vietnamese texts of the plugin permissions messages.
import type en from '../en/perm'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'perm.dbRead': "Đọc dữ liệu cục bộ",
  'perm.dbWrite': "Ghi dữ liệu cục bộ",
  'perm.sync': "Đăng ký đồng bộ đám mây",
  'perm.fsRead': "Đọc tệp hệ thống",
  'perm.fsWrite': "Ghi tệp hệ thống",
  'perm.notify': "Gửi thông báo hệ thống",
  'perm.search': "Đăng ký tìm kiếm toàn cục",
  'perm.links': "Liên kết mục của plugin với ghi chú, công việc, sự kiện… (thấy tiêu đề các mục bạn liên kết)",
  'perm.email': "Gửi email qua SMTP",
  'perm.network': "Truy cập mạng (ngoài tên miền mặc định)",
  'perm.kcRead': "Đọc kho khóa của hệ điều hành (khóa API)",
  'perm.kcWrite': "Ghi kho khóa của hệ điều hành (khóa API)",
  'perm.oauth': "Đọc mã truy cập OAuth",
  'perm.extDb': "Đọc cơ sở dữ liệu SQLite của ứng dụng khác (chỉ đọc, để nhập)",
  'perm.notesImport': "Nhập ghi chú vào Ghi chú",
}
export default messages
