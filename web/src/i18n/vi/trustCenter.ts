// Vietnamese texts of the trust center messages.
import type en from '../en/trustCenter'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'trustCenter.trusted': "Tin cậy",
  'trustCenter.blocked': "Bị chặn",
  'trustCenter.untrusted': "Chưa tin cậy",
  'trustCenter.network': "Mạng",
  'trustCenter.file': "Tệp",
  'trustCenter.other': "Khác",
  'trustCenter.title': "Trung tâm tin cậy plugin",
  'trustCenter.saveFailed': "Không lưu được mức tin cậy: bộ nhớ của trang đã đầy hoặc không dùng được",
  'trustCenter.refresh': "Làm mới",
  'trustCenter.nTrusted': "{n} tin cậy",
  'trustCenter.nUntrusted': "{n} chưa tin cậy",
  'trustCenter.nBlocked': "{n} bị chặn",
  'trustCenter.desc1': "Quản lý mức độ tin cậy của từng plugin. Plugin bị",
  'trustCenter.desc2': "chặn",
  'trustCenter.desc3': "sẽ bị tắt ngay và không thể bật lại hay tự nạp khi khởi động cho đến khi bạn bỏ chặn.",
  'trustCenter.collapse': "Thu gọn",
  'trustCenter.expand': "Mở rộng",
  'trustCenter.actions': "{n} hành động",
  'trustCenter.errors': "{n} lỗi",
  'trustCenter.lastSeen': "Hoạt động gần nhất",
  'trustCenter.permsUsed': "Quyền đã dùng",
  'trustCenter.noActivity': "Chưa ghi nhận hoạt động nào",
  'trustCenter.noPlugins': "Chưa cài plugin nào",
}
export default messages
