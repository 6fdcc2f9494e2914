// Vietnamese texts of the link picker messages.
import type en from '../en/lp'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'lp.search': "Tìm ghi chú, công việc, sự kiện, danh bạ…",
  'lp.types': "Loại mục",
  'lp.results': "Kết quả",
  'lp.noMatch': "Không tìm thấy mục nào.",
  'lp.noItems': "Chưa có gì để liên kết.",
}
export default messages
