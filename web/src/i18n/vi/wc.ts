// Vietnamese texts of the web clip note messages.
import type en from '../en/wc'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'wc.source': "Nguồn: [{host}]({url}) · lưu lúc {when}",
  'wc.truncated': "> Trang quá dài nên nội dung đã bị cắt bớt — mở liên kết nguồn để xem đầy đủ.",
}
export default messages
