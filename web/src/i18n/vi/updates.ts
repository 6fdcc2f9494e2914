// Vietnamese texts of the update messages.
import type en from '../en/updates'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'updates.sigFailed': "Không xác minh được chữ ký của bản cập nhật.",
  'updates.netFailed': "Không kết nối được máy chủ cập nhật.",
  'updates.sigError': "Lỗi chữ ký",
  'updates.checking': "Đang kiểm tra cập nhật…",
  'updates.available': "Có phiên bản {v}",
  'updates.downloading': "Đang tải bản cập nhật… {p}%",
  'updates.upToDate': "Zelk đang là bản mới nhất",
  'updates.error': "Lỗi cập nhật: {e}",
  'updates.title': "Cập nhật",
  'updates.hasUpdate': "Đã có phiên bản mới",
  'updates.latest': "Bạn đang dùng phiên bản mới nhất",
  'updates.current': "Phiên bản hiện tại",
  'updates.beta': "Bản cập nhật beta",
  'updates.betaHint': "Dùng sớm tính năng mới. Bản beta có thể kém ổn định hơn.",
  'updates.channel': "Kênh",
  'updates.onBeta': "Bạn đang ở kênh beta",
  'updates.status': "Trạng thái",
  'updates.newVersion': "Phiên bản mới",
  'updates.changes': "Có gì mới",
  'updates.date': "Ngày phát hành",
  'updates.errorLabel': "Lỗi",
  'updates.downloadingShort': "Đang tải…",
  'updates.downloadingPct': "Đang tải… {pct}%",
  'updates.install': "Cài đặt và khởi động lại",
  'updates.check': "Kiểm tra cập nhật",
  'updates.skip': "Bỏ qua phiên bản này",
}
export default messages
