// Vietnamese texts of the UI kit messages.
import type en from '../en/uiKit'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'uiKit.showPane': "Hiện {label}",
  'uiKit.pane': "Hiện khung",
  'uiKit.resizePane': "Đổi kích thước khung",
  'uiKit.search': "Tìm kiếm…",
  'uiKit.clearSearch': "Xoá tìm kiếm",
  'uiKit.loadFailed': "Không tải được",
  'uiKit.priority': "Độ ưu tiên: {label}",
  'uiKit.colorN': "Màu {n}",
}
export default messages
