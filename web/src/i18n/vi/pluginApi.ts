// Vietnamese texts of the plugin API error messages.
import type en from '../en/pluginApi'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'pluginApi.invalidPath': "Đường dẫn không hợp lệ",
  'pluginApi.onlyHttpS': "Chỉ mở được liên kết http(s) / mailto",
  'pluginApi.theLinkDoesn': "Liên kết không thuộc về mục nào của plugin",
  'pluginApi.itemTypeNot': "Loại mục không khả dụng (plugin có đang bị tắt không?)",
  'pluginApi.thePluginDid': "Plugin không phản hồi",
  'pluginApi.dataTooLarge': "Dữ liệu quá lớn",
  'pluginApi.pluginError': "Lỗi plugin",
  'pluginApi.notificationsIsNot': "Không dùng được thông báo",
  'pluginApi.invalidDownloadData': "Dữ liệu tải xuống không hợp lệ",
  'pluginApi.fileTooLarge': "Tệp quá lớn (tối đa 100 MB)",
  'pluginApi.invalidKey': "Khoá không hợp lệ",
  'pluginApi.dialogBusy': "Đang có hộp thoại khác: hộp thoại của plugin không được hiện",
  'pluginApi.dialogPaused': "Hộp thoại trước của plugin vừa bị huỷ: {s} giây nữa mới được mở hộp thoại mới",
  'pluginApi.valueTooLarge': "Giá trị quá lớn",
  'pluginApi.storageFull': "Bộ nhớ của plugin này đã đầy (đã dùng {used}/{quota} KB): hãy xoá bớt dữ liệu của plugin trước",
  'pluginApi.storageAllFull': "Bộ nhớ dành cho các plugin đã đầy ({quota} KB cho tất cả plugin)",
  'pluginApi.storageRefused': "Bộ nhớ của trang không nhận giá trị này (đã đầy hoặc không dùng được)",
  'pluginApi.httpFetchIs': "Không dùng được yêu cầu HTTP",
  'pluginApi.theSandboxFrame': "Khung sandbox không khởi động được (hết thời gian chờ)",
  'pluginApi.thePluginTook': "Plugin khởi động quá lâu",
  'pluginApi.setupFailed': "setup() thất bại",
  'pluginApi.thePluginHas': "Plugin đã dừng",
  'pluginApi.frameNavigated': "Khung của plugin đã rời khỏi trang của nó và không còn trả lời",
  'pluginApi.linkTypeTaken': "Loại liên kết {type} đã được đăng ký",
  'pluginApi.apiNotAllowed': "API không được phép: {method}",
}
export default messages
