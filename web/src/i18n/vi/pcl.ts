// Vietnamese texts of the plugin changelog messages.
const messages: Record<string, string> = {
  'pcl.label': "Cập nhật {name}",
  'pcl.whatsNew': "Có gì mới",
  'pcl.later': "Để sau",
  'pcl.updating': "Đang cập nhật…",
  'pcl.updateTo': "Cập nhật lên v{v}",
}
export default messages
