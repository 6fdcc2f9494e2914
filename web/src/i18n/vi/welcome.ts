// Vietnamese texts of the welcome view messages.
import type en from '../en/welcome'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'welcome.sub': "Bật một plugin trong Cài đặt để bắt đầu",
  'welcome.palette': "Mở bảng lệnh",
  'welcome.settings': "Cài đặt — Quản lý plugin",
}
export default messages
