// Vietnamese texts of the global search messages.
import type en from '../en/globalSearch'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'globalSearch.placeholder': "Tìm ghi chú, công việc, sự kiện, danh bạ…",
  'globalSearch.count': "{n} kết quả",
  'globalSearch.none': "Không có kết quả cho \"{q}\"",
  'globalSearch.open': "mở",
  'globalSearch.sleeping': "Tìm thêm trong {n} plugin đang ngủ (lần trước không có kết quả)",
}
export default messages
