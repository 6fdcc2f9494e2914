// Vietnamese texts of the link picker messages.
import type en from '../en/linkPicker'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'linkPicker.search': "Tìm ghi chú, công việc, sự kiện, danh bạ…",
  'linkPicker.types': "Loại mục",
  'linkPicker.results': "Kết quả",
  'linkPicker.noMatch': "Không tìm thấy mục nào.",
  'linkPicker.noItems': "Chưa có gì để liên kết.",
}
export default messages
