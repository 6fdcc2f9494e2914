// Vietnamese texts of the note import messages.
import type en from '../en/noteImport'
import type { Messages } from '@/i18n/keys'
const messages: Messages<typeof en> = {
  'noteImport.notAFolder': "Đây là một tệp, không phải thư mục. Hãy chọn thư mục chứa các ghi chú, hoặc dùng “Chọn tệp…” để nhập từng tệp.",
  'noteImport.imagesMissing': "{n} ảnh không tìm thấy",
  'noteImport.doneTitle': "Nhập ghi chú xong",
  'noteImport.progress': "{done}/{total} tệp",
  'noteImport.progressBar': "Tiến độ nhập",
  'noteImport.fileTooLarge': "Tệp lớn hơn {mb} MB.",
  'noteImport.note': "Ghi chú",
}
export default messages
