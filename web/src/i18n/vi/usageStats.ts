// Vietnamese texts of the usage statistics messages.
import type en from '../en/usageStats'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'usageStats.turnedOff': "Đã tắt thống kê sử dụng.",
  'usageStats.neverSent': "Chưa gửi lần nào",
  'usageStats.cleared': "Đã xóa thống kê trên máy.",
  'usageStats.sent': "Đã gửi thống kê.",
  'usageStats.notSent': "Không có gì được gửi.",
  'usageStats.title': "Thống kê sử dụng",
  'usageStats.toggle': "Chia sẻ thống kê sử dụng ẩn danh",
  'usageStats.desc1': "Giúp cải thiện Zelk bằng cách gửi số liệu ẩn danh về các tính năng bạn dùng.",
  'usageStats.not': "Không bao giờ gửi:",
  'usageStats.desc2': "ghi chú, công việc, danh bạ, tên tệp hay bất kỳ nội dung nào của bạn.",
  'usageStats.meta': "{n} đang chờ · lần gửi gần nhất: {date}",
  'usageStats.hide': "Ẩn dữ liệu",
  'usageStats.preview': "Xem dữ liệu sẽ được gửi",
  'usageStats.sending': "Đang gửi…",
  'usageStats.sendNow': "Gửi ngay",
  'usageStats.clear': "Xóa dữ liệu trên máy",
}
export default messages
