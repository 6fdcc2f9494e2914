// Vietnamese texts of the command palette messages.
import type en from '../en/cp'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'cp.recent': "Gần đây",
  'cp.search': "Nhập lệnh…",
  'cp.none': "Không có lệnh phù hợp",
  'cp.move': "di chuyển",
  'cp.run': "chạy",
  'cp.close': "đóng",
}
export default messages
