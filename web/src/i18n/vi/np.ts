// Vietnamese texts of the notification panel messages.
import type en from '../en/np'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'np.justNow': "vừa xong",
  'np.minAgo': "{n} phút trước",
  'np.hourAgo': "{n} giờ trước",
  'np.title': "Thông báo",
  'np.markAll': "Đánh dấu tất cả là đã đọc",
  'np.readAll': "Đọc hết",
  'np.clearAll': "Xóa tất cả",
  'np.all': "Tất cả",
  'np.unread': "Chưa đọc",
  'np.dismiss': "Bỏ qua",
  'np.empty': "Không có thông báo",
}
export default messages
