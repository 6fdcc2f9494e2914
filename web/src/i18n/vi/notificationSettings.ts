// Vietnamese texts of the notification settings messages.
import type en from '../en/notificationSettings'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'notificationSettings.blocked': "Thông báo đang bị chặn",
  'notificationSettings.blockedMsg': "Hãy cho phép Zelk gửi thông báo trong cài đặt hệ thống rồi thử lại.",
  'notificationSettings.testTitle': "Zelk – Thông báo thử",
  'notificationSettings.title': "Thông báo",
  'notificationSettings.blockedBanner': "Thông báo đang bị chặn. Lời nhắc sẽ không hiện cho đến khi bạn cho phép trong cài đặt hệ thống.",
  'notificationSettings.reminders': "Thông báo nhắc nhở",
  'notificationSettings.remindersAsk': "Zelk sẽ xin phép hiển thị thông báo",
  'notificationSettings.eventLead': "Nhắc trước sự kiện",
  'notificationSettings.noEventReminder': "Không nhắc",
  'notificationSettings.onTime': "Đúng giờ bắt đầu",
  'notificationSettings.minutes': "Trước {n} phút",
  'notificationSettings.hour1': "Trước 1 giờ",
  'notificationSettings.day1': "Trước 1 ngày",
  'notificationSettings.dueTime': "Giờ nhắc công việc",
  'notificationSettings.dueTimeDesc': "Công việc đến hạn trong ngày sẽ được nhắc vào giờ này",
  'notificationSettings.test': "Thử thông báo",
  'notificationSettings.granted': "Đã cho phép thông báo",
  'notificationSettings.denied': "Thông báo đang bị chặn",
  'notificationSettings.checking': "Đang kiểm tra quyền…",
  'notificationSettings.testDesc': "Gửi một thông báo thử để kiểm tra mọi thứ hoạt động",
  'notificationSettings.systemSettings': "Mở cài đặt hệ thống",
  'notificationSettings.send': "Gửi thử",
}
export default messages
