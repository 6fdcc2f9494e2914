// Vietnamese texts of the plugin messages.
const messages: Record<string, string> = {
  'plugin.reloaded': "Đã tải lại plugin",
  'plugin.reloadedMsg': "Đã tải lại {name}.",
  'plugin.reloadFailed': "Không tải lại được plugin",
  'plugin.importTitle': "Chọn gói plugin (.zip)",
}
export default messages
