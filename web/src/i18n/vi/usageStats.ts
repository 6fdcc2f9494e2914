// Vietnamese texts of the usage statistics messages.
import type en from '../en/usageStats'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'usageStats.turnedOff': "Đã tắt. Các báo lỗi và số liệu đang chờ trên máy đã được xoá.",
  'usageStats.neverSent': "chưa có",
  'usageStats.cleared': "Đã xoá thống kê trên máy.",
  'usageStats.sent': "Đã gửi thống kê.",
  'usageStats.notSent': "Không có gì để gửi.",
  'usageStats.notSentKept': "Chưa gửi được: không kết nối được dịch vụ hoặc dịch vụ đang bận. Dữ liệu vẫn nằm trên máy để gửi lần sau.",
  'usageStats.refused': "Dịch vụ không nhận dữ liệu này nên dữ liệu đã được xoá khỏi máy.",
  'usageStats.title': "Báo lỗi và thống kê sử dụng",
  'usageStats.toggle': "Chia sẻ báo lỗi và thống kê sử dụng ẩn danh",
  'usageStats.desc1': "Giúp cải thiện Zelk bằng cách gửi báo cáo ẩn danh về các lỗi gặp phải và số lần mở mỗi plugin trong ngày.",
  'usageStats.not': "Không bao giờ gửi:",
  'usageStats.desc2': "ghi chú, công việc, danh bạ, tên tệp hay bất kỳ nội dung nào của bạn.",
  'usageStats.meta': "{n} đang chờ · lần gửi gần nhất: {date}",
  'usageStats.hide': "Ẩn dữ liệu",
  'usageStats.preview': "Xem dữ liệu sẽ được gửi",
  'usageStats.sending': "Đang gửi…",
  'usageStats.sendNow': "Gửi ngay",
  'usageStats.clear': "Xoá dữ liệu trên máy",
}
export default messages
