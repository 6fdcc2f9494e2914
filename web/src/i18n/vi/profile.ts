// Vietnamese texts of the profile messages.
import type en from '../en/profile'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'profile.updated': "Đã cập nhật hồ sơ.",
  'profile.title': "Hồ sơ",
  'profile.subtitle': "Quản lý thông tin tài khoản",
  'profile.avatarAlt': "Ảnh đại diện",
  'profile.created': "Tham gia từ {date}",
  'profile.info': "Thông tin cá nhân",
  'profile.displayName': "Tên hiển thị",
  'profile.namePh': "Tên của bạn",
  'profile.avatarUrl': "URL ảnh đại diện",
  'profile.bio': "Giới thiệu",
  'profile.bioPh': "Vài dòng về bạn",
  'profile.saveChanges': "Lưu thay đổi",
  'profile.danger': "Vùng nguy hiểm",
  'profile.dangerDesc': "Đăng xuất tài khoản trên thiết bị này. Dữ liệu trên máy vẫn được giữ nguyên.",
  'profile.signOutNow': "Đăng xuất",
}
export default messages
