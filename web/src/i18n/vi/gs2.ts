// Vietnamese texts of the global search messages.
import type en from '../en/gs2'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'gs2.placeholder': "Tìm ghi chú, công việc, sự kiện, danh bạ…",
  'gs2.count': "{n} kết quả",
  'gs2.none': "Không có kết quả cho \"{q}\"",
  'gs2.open': "mở",
  'gs2.sleeping': "Tìm thêm trong {n} plugin đang ngủ (lần trước không có kết quả)",
}
export default messages
