// Vietnamese texts of the command palette messages.
import type en from '../en/commandPalette'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'commandPalette.recent': "Gần đây",
  'commandPalette.general': "Chung",
  'commandPalette.search': "Nhập lệnh…",
  'commandPalette.none': "Không có lệnh phù hợp",
  'commandPalette.move': "di chuyển",
  'commandPalette.run': "chạy",
  'commandPalette.close': "đóng",
}
export default messages
