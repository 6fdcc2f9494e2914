// Vietnamese texts of the plugin activity log messages.
import type en from '../en/al'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'al.title': "Nhật ký hoạt động plugin",
  'al.allPlugins': "Tất cả plugin",
  'al.refresh': "Làm mới",
  'al.clear30Tip': "Xóa nhật ký cũ hơn 30 ngày",
  'al.days30': "30 ngày",
  'al.clear7Tip': "Xóa nhật ký cũ hơn 7 ngày (luôn giữ 7 ngày gần nhất)",
  'al.days7': "7 ngày",
  'al.entries': "{n} mục",
  'al.ok': "{n} thành công",
  'al.failed': "{n} thất bại",
  'al.none': "Chưa có nhật ký nào",
  'al.time': "Thời gian",
  'al.action': "Hành động",
  'al.resource': "Tài nguyên",
  'al.status': "Trạng thái",
}
export default messages
