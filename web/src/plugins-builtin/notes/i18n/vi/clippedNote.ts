// Vietnamese texts of the web clip note messages.
import type en from '../en/clippedNote'
import type { Messages } from '@/i18n/keys'
const messages: Messages<typeof en> = {
  'clippedNote.source': "Nguồn: [{host}]({url}) · lưu lúc {when}",
  'clippedNote.truncated': "> Trang quá dài nên nội dung đã bị cắt bớt — mở liên kết nguồn để xem đầy đủ.",
}
export default messages
