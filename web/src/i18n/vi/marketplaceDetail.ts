// Vietnamese texts of the marketplace plugin details messages.
import type en from '../en/marketplaceDetail'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'marketplaceDetail.official': "Chính thức",
  'marketplaceDetail.by': "của {author}",
  'marketplaceDetail.installs': "{n} lượt tải",
  'marketplaceDetail.needsApp': "✓ Yêu cầu ứng dụng ≥ {v}",
  'marketplaceDetail.screenshots': "Ảnh chụp màn hình",
  'marketplaceDetail.history': "Lịch sử phiên bản",
  'marketplaceDetail.latest': "Mới nhất",
  'marketplaceDetail.stable': "Ổn định",
  'marketplaceDetail.loading': "Đang tải chi tiết…",
  'marketplaceDetail.installed': "✓ Đã cài",
  'marketplaceDetail.installing': "Đang cài…",
  'marketplaceDetail.install': "Cài đặt",
}
export default messages
