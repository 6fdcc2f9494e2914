// Vietnamese texts of the command palette messages.
const messages: Record<string, string> = {
  'cp.recent': "Gần đây",
  'cp.search': "Nhập lệnh…",
  'cp.none': "Không có lệnh phù hợp",
  'cp.move': "di chuyển",
  'cp.run': "chạy",
  'cp.close': "đóng",
}
export default messages
