// Vietnamese texts of the data export messages.
import type en from '../en/exportRun'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'exportRun.fetching': "Đang lấy dữ liệu…",
  'exportRun.fetchFailed': "Không lấy được dữ liệu: {error}",
  'exportRun.empty': "Không có dữ liệu để xuất.",
  'exportRun.pickPath': "Đang chọn nơi lưu…",
  'exportRun.writing': "Đang ghi tệp…",
  'exportRun.mdTitle': "Dữ liệu xuất từ Zelk",
  'exportRun.mdAt': "Xuất lúc {at}",
  'exportRun.notebook': "Sổ tay: {name} · ",
  'exportRun.created': "Tạo: {at}",
  'exportRun.updated': "Cập nhật: {at}",
  'exportRun.noProject': "Không có dự án",
  'exportRun.due': " (hạn {date})",
}
export default messages
