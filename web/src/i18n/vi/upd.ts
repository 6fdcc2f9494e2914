// Vietnamese texts of the update messages.
import type en from '../en/upd'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'upd.sigFailed': "Không xác minh được chữ ký của bản cập nhật.",
  'upd.netFailed': "Không kết nối được máy chủ cập nhật.",
  'upd.sigError': "Lỗi chữ ký",
  'upd.checking': "Đang kiểm tra cập nhật…",
  'upd.available': "Có phiên bản {v}",
  'upd.downloading': "Đang tải bản cập nhật… {p}%",
  'upd.upToDate': "Zelk đang là bản mới nhất",
  'upd.error': "Lỗi cập nhật: {e}",
  'upd.title': "Cập nhật",
  'upd.hasUpdate': "Đã có phiên bản mới",
  'upd.latest': "Bạn đang dùng phiên bản mới nhất",
  'upd.current': "Phiên bản hiện tại",
  'upd.beta': "Bản cập nhật beta",
  'upd.betaHint': "Dùng sớm tính năng mới. Bản beta có thể kém ổn định hơn.",
  'upd.channel': "Kênh",
  'upd.onBeta': "Bạn đang ở kênh beta",
  'upd.status': "Trạng thái",
  'upd.newVersion': "Phiên bản mới",
  'upd.changes': "Có gì mới",
  'upd.date': "Ngày phát hành",
  'upd.errorLabel': "Lỗi",
  'upd.downloadingShort': "Đang tải…",
  'upd.downloadingPct': "Đang tải… {pct}%",
  'upd.install': "Cài đặt và khởi động lại",
  'upd.check': "Kiểm tra cập nhật",
  'upd.skip': "Bỏ qua phiên bản này",
}
export default messages
