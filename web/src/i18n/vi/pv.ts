// Vietnamese texts of the profile messages.
import type en from '../en/pv'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'pv.updated': "Đã cập nhật hồ sơ.",
  'pv.title': "Hồ sơ",
  'pv.subtitle': "Quản lý thông tin tài khoản",
  'pv.avatarAlt': "Ảnh đại diện",
  'pv.created': "Tham gia từ {date}",
  'pv.info': "Thông tin cá nhân",
  'pv.displayName': "Tên hiển thị",
  'pv.namePh': "Tên của bạn",
  'pv.avatarUrl': "URL ảnh đại diện",
  'pv.bio': "Giới thiệu",
  'pv.bioPh': "Vài dòng về bạn",
  'pv.saveChanges': "Lưu thay đổi",
  'pv.danger': "Vùng nguy hiểm",
  'pv.dangerDesc': "Đăng xuất tài khoản trên thiết bị này. Dữ liệu trên máy vẫn được giữ nguyên.",
  'pv.signOutNow': "Đăng xuất",
}
export default messages
