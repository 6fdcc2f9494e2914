// Vietnamese texts of the plugin activity log messages.
import type en from '../en/activityLog'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'activityLog.title': "Nhật ký hoạt động plugin",
  'activityLog.allPlugins': "Tất cả plugin",
  'activityLog.refresh': "Làm mới",
  'activityLog.clear30Tip': "Xoá nhật ký cũ hơn 30 ngày",
  'activityLog.days30': "30 ngày",
  'activityLog.clear7Tip': "Xoá nhật ký cũ hơn 7 ngày (luôn giữ 7 ngày gần nhất)",
  'activityLog.days7': "7 ngày",
  'activityLog.entries': "{n} mục",
  'activityLog.ok': "{n} thành công",
  'activityLog.failed': "{n} thất bại",
  'activityLog.none': "Chưa có nhật ký nào",
  'activityLog.time': "Thời gian",
  'activityLog.action': "Hành động",
  'activityLog.resource': "Tài nguyên",
  'activityLog.status': "Trạng thái",
  'activityLog.rowOk': "Thành công",
  'activityLog.rowFailed': "Thất bại",
}
export default messages
