// Vietnamese texts of the notification panel messages.
import type en from '../en/notificationPanel'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'notificationPanel.justNow': "vừa xong",
  'notificationPanel.minAgo': "{n} phút trước",
  'notificationPanel.hourAgo': "{n} giờ trước",
  'notificationPanel.title': "Thông báo",
  'notificationPanel.markAll': "Đánh dấu tất cả là đã đọc",
  'notificationPanel.readAll': "Đọc hết",
  'notificationPanel.clearAll': "Xoá tất cả",
  'notificationPanel.all': "Tất cả",
  'notificationPanel.unread': "Chưa đọc",
  'notificationPanel.dismiss': "Bỏ qua",
  'notificationPanel.empty': "Không có thông báo",
  'notificationPanel.general': "Chung",
  'notificationPanel.system': "Hệ thống",
  'notificationPanel.actionFailed': "“{action}” không thực hiện được",
}
export default messages
