// Vietnamese texts of the notification settings messages.
import type en from '../en/ns'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'ns.blocked': "Thông báo đang bị chặn",
  'ns.blockedMsg': "Hãy cho phép Zelk gửi thông báo trong cài đặt hệ thống rồi thử lại.",
  'ns.testTitle': "Zelk – Thông báo thử",
  'ns.title': "Thông báo",
  'ns.blockedBanner': "Thông báo đang bị chặn. Lời nhắc sẽ không hiện cho đến khi bạn cho phép trong cài đặt hệ thống.",
  'ns.reminders': "Thông báo nhắc nhở",
  'ns.remindersAsk': "Zelk sẽ xin phép hiển thị thông báo",
  'ns.eventLead': "Nhắc trước sự kiện",
  'ns.noEventReminder': "Không nhắc",
  'ns.onTime': "Đúng giờ bắt đầu",
  'ns.minutes': "Trước {n} phút",
  'ns.hour1': "Trước 1 giờ",
  'ns.day1': "Trước 1 ngày",
  'ns.dueTime': "Giờ nhắc công việc",
  'ns.dueTimeDesc': "Công việc đến hạn trong ngày sẽ được nhắc vào giờ này",
  'ns.test': "Thử thông báo",
  'ns.granted': "Đã cho phép thông báo",
  'ns.denied': "Thông báo đang bị chặn",
  'ns.checking': "Đang kiểm tra quyền…",
  'ns.testDesc': "Gửi một thông báo thử để kiểm tra mọi thứ hoạt động",
  'ns.systemSettings': "Mở cài đặt hệ thống",
  'ns.send': "Gửi thử",
}
export default messages
