// Vietnamese texts of the UI kit messages.
import type en from '../en/ui'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'ui.showPane': "Hiện {label}",
  'ui.pane': "Hiện khung",
  'ui.resizePane': "Đổi kích thước khung",
  'ui.search': "Tìm kiếm…",
  'ui.clearSearch': "Xóa tìm kiếm",
  'ui.loadFailed': "Không tải được",
  'ui.priority': "Độ ưu tiên: {label}",
}
export default messages
