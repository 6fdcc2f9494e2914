// Vietnamese texts of the item links messages.
import type en from '../en/li'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'li.links': "Liên kết",
  'li.add': "Thêm liên kết",
  'li.link': "Liên kết",
  'li.trashed': "(thùng rác)",
  'li.onOtherDevice': "(trên thiết bị khác)",
  'li.onOtherDeviceHint': "Tệp \"{title}\" chỉ có trên thiết bị đã thêm nó — hãy mở trên thiết bị đó",
  'li.unlinkItem': "Bỏ liên kết mục này",
  'li.unlink': "Bỏ liên kết",
}
export default messages
