// Vietnamese texts of the plugin permissions messages.
import type en from '../en/permissions'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'permissions.dbRead': "Đọc dữ liệu cục bộ",
  'permissions.dbWrite': "Ghi dữ liệu cục bộ",
  'permissions.sync': "Đăng ký đồng bộ đám mây",
  'permissions.fsRead': "Đọc tệp hệ thống",
  'permissions.fsWrite': "Ghi tệp hệ thống",
  'permissions.notify': "Gửi thông báo hệ thống",
  'permissions.search': "Đăng ký tìm kiếm toàn cục",
  'permissions.links': "Liên kết mục của plugin với ghi chú, công việc, sự kiện… (thấy tiêu đề các mục bạn liên kết)",
  'permissions.email': "Gửi email qua SMTP",
  'permissions.network': "Truy cập mạng (ngoài tên miền mặc định)",
  'permissions.kcRead': "Đọc kho khoá của hệ điều hành (khoá API)",
  'permissions.kcWrite': "Ghi kho khoá của hệ điều hành (khoá API)",
  'permissions.oauth': "Đọc mã truy cập OAuth",
  'permissions.extDb': "Đọc cơ sở dữ liệu SQLite của ứng dụng khác (chỉ đọc, để nhập)",
  'permissions.notesImport': "Nhập ghi chú vào Ghi chú",
}
export default messages
