// Vietnamese texts of the data export messages.
import type en from '../en/dx'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'dx.fetching': "Đang lấy dữ liệu…",
  'dx.fetchFailed': "Không lấy được dữ liệu: {error}",
  'dx.empty': "Không có dữ liệu để xuất.",
  'dx.pickPath': "Đang chọn nơi lưu…",
  'dx.writing': "Đang ghi tệp…",
  'dx.mdTitle': "Dữ liệu xuất từ Zelk",
  'dx.mdAt': "Xuất lúc {at}",
  'dx.notebook': "Sổ tay: {name} · ",
  'dx.created': "Tạo: {at}",
  'dx.updated': "Cập nhật: {at}",
  'dx.noProject': "Không có dự án",
  'dx.due': " (hạn {date})",
}
export default messages
