// Vietnamese texts of the keyboard-shortcut messages.
import type en from '../en/shortcuts'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'shortcuts.title': "Phím tắt",
  'shortcuts.general': "Chung",
  'shortcuts.pluginGroup': "Plugin",
  'shortcuts.palette': "Bảng lệnh",
  'shortcuts.search': "Tìm kiếm toàn bộ",
  'shortcuts.sidebar': "Hiện hoặc ẩn thanh bên",
  'shortcuts.shortcuts': "Phím tắt",
  'shortcuts.close': "Đóng hộp thoại hoặc bảng",
  'shortcuts.editor': "Trình soạn thảo",
  'shortcuts.bold': "In đậm",
  'shortcuts.italic': "In nghiêng",
  'shortcuts.underline': "Gạch chân",
  'shortcuts.strike': "Gạch ngang",
  'shortcuts.highlight': "Tô sáng",
  'shortcuts.link': "Chèn liên kết",
  'shortcuts.bullet': "Danh sách dấu đầu dòng",
  'shortcuts.ordered': "Danh sách đánh số",
  'shortcuts.task': "Danh sách việc cần làm",
  'shortcuts.quote': "Trích dẫn",
  'shortcuts.code': "Khối mã",
  'shortcuts.find': "Tìm trong ghi chú",
  'shortcuts.replace': "Tìm và thay thế",
  'shortcuts.undo': "Hoàn tác",
  'shortcuts.redo': "Làm lại",
  'shortcuts.wikilink': "Liên kết tới ghi chú khác",
}
export default messages
