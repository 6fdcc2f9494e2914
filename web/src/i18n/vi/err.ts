// Vietnamese texts of the plugin API error messages.
import type en from '../en/err'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'err.invalidPath': "Đường dẫn không hợp lệ",
  'err.onlyHttpS': "Chỉ mở được liên kết http(s) / mailto",
  'err.theLinkDoesn': "Liên kết không thuộc về mục nào của plugin",
  'err.itemTypeNot': "Loại mục không khả dụng (plugin có đang bị tắt không?)",
  'err.thePluginDid': "Plugin không phản hồi",
  'err.dataTooLarge': "Dữ liệu quá lớn",
  'err.pluginError': "Lỗi plugin",
  'err.notificationsIsNot': "Không dùng được thông báo",
  'err.invalidDownloadData': "Dữ liệu tải xuống không hợp lệ",
  'err.fileTooLarge': "Tệp quá lớn (tối đa 100 MB)",
  'err.invalidKey': "Khóa không hợp lệ",
  'err.valueTooLarge': "Giá trị quá lớn",
  'err.httpFetchIs': "Không dùng được yêu cầu HTTP",
  'err.theSandboxFrame': "Khung sandbox không khởi động được (hết thời gian chờ)",
  'err.thePluginTook': "Plugin khởi động quá lâu",
  'err.setupFailed': "setup() thất bại",
  'err.thePluginHas': "Plugin đã dừng",
  'err.linkTypeTaken': "Loại liên kết {type} đã được đăng ký",
  'err.apiNotAllowed': "API không được phép: {method}",
}
export default messages
