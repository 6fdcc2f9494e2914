// Vietnamese texts of the item links messages.
import type en from '../en/links'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'links.links': "Liên kết",
  'links.add': "Thêm liên kết",
  'links.link': "Liên kết",
  'links.trashed': "(thùng rác)",
  'links.onOtherDevice': "(trên thiết bị khác)",
  'links.onOtherDeviceHint': "Tệp \"{title}\" chỉ có trên thiết bị đã thêm nó — hãy mở trên thiết bị đó",
  'links.unlinkItem': "Bỏ liên kết mục này",
  'links.unlink': "Bỏ liên kết",
}
export default messages
