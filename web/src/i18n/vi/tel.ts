// Vietnamese texts of the usage statistics messages.
import type en from '../en/tel'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'tel.turnedOff': "Đã tắt thống kê sử dụng.",
  'tel.neverSent': "Chưa gửi lần nào",
  'tel.cleared': "Đã xóa thống kê trên máy.",
  'tel.sent': "Đã gửi thống kê.",
  'tel.notSent': "Không có gì được gửi.",
  'tel.title': "Thống kê sử dụng",
  'tel.toggle': "Chia sẻ thống kê sử dụng ẩn danh",
  'tel.desc1': "Giúp cải thiện Zelk bằng cách gửi số liệu ẩn danh về các tính năng bạn dùng.",
  'tel.not': "Không bao giờ gửi:",
  'tel.desc2': "ghi chú, công việc, danh bạ, tên tệp hay bất kỳ nội dung nào của bạn.",
  'tel.meta': "{n} đang chờ · lần gửi gần nhất: {date}",
  'tel.hide': "Ẩn dữ liệu",
  'tel.preview': "Xem dữ liệu sẽ được gửi",
  'tel.sending': "Đang gửi…",
  'tel.sendNow': "Gửi ngay",
  'tel.clear': "Xóa dữ liệu trên máy",
}
export default messages
