// Vietnamese texts of the welcome view messages.
import type en from '../en/wv'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'wv.sub': "Bật một plugin trong Cài đặt để bắt đầu",
  'wv.palette': "Mở bảng lệnh",
  'wv.settings': "Cài đặt — Quản lý plugin",
}
export default messages
