// Vietnamese texts of the marketplace plugin details messages.
import type en from '../en/mpd'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'mpd.official': "Chính thức",
  'mpd.by': "của {author}",
  'mpd.installs': "{n} lượt tải",
  'mpd.needsApp': "✓ Yêu cầu ứng dụng ≥ {v}",
  'mpd.screenshots': "Ảnh chụp màn hình",
  'mpd.history': "Lịch sử phiên bản",
  'mpd.latest': "Mới nhất",
  'mpd.stable': "Ổn định",
  'mpd.loading': "Đang tải chi tiết…",
  'mpd.installed': "✓ Đã cài",
  'mpd.installing': "Đang cài…",
  'mpd.install': "Cài đặt",
}
export default messages
