// Vietnamese texts of the welcome view messages.
const messages: Record<string, string> = {
  'wv.sub': "Bật một plugin trong Cài đặt để bắt đầu",
  'wv.palette': "Mở bảng lệnh",
  'wv.settings': "Cài đặt — Quản lý plugin",
}
export default messages
