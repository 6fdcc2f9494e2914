// Vietnamese texts of the trust center messages.
import type en from '../en/tc'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'tc.trusted': "Tin cậy",
  'tc.blocked': "Bị chặn",
  'tc.untrusted': "Chưa xác minh",
  'tc.network': "Mạng",
  'tc.file': "Tệp",
  'tc.other': "Khác",
  'tc.title': "Trung tâm tin cậy plugin",
  'tc.refresh': "Làm mới",
  'tc.nTrusted': "{n} tin cậy",
  'tc.nUntrusted': "{n} chưa xác minh",
  'tc.nBlocked': "{n} bị chặn",
  'tc.desc1': "Quản lý mức độ tin cậy của từng plugin. Plugin bị",
  'tc.desc2': "chặn",
  'tc.desc3': "sẽ bị tắt ngay và không thể bật lại hay tự nạp khi khởi động cho đến khi bạn bỏ chặn.",
  'tc.collapse': "Thu gọn",
  'tc.expand': "Mở rộng",
  'tc.disabled': "đang tắt",
  'tc.actions': "{n} hành động",
  'tc.errors': "{n} lỗi",
  'tc.lastSeen': "Hoạt động gần nhất",
  'tc.permsUsed': "Quyền đã dùng",
  'tc.noActivity': "Chưa ghi nhận hoạt động nào",
  'tc.noPlugins': "Chưa cài plugin nào",
}
export default messages
