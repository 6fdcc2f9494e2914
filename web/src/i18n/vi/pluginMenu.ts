// Vietnamese texts of the plugin menu messages.
import type en from '../en/pluginMenu'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'pluginMenu.catProductivity': "Năng suất",
  'pluginMenu.catShipping': "Vận chuyển",
  'pluginMenu.catImport': "Nhập dữ liệu",
  'pluginMenu.catFinance': "Tài chính",
  'pluginMenu.catUtilities': "Tiện ích",
  'pluginMenu.all': "Tất cả plugin",
  'pluginMenu.recent': "Gần đây",
  'pluginMenu.unpin': "Bỏ ghim",
  'pluginMenu.pinSidebar': "Ghim vào thanh bên",
  'pluginMenu.unpinSidebar': "Bỏ ghim khỏi thanh bên",
  'pluginMenu.pinUp': "Ghim",
  'pluginMenu.other': "Khác",
  'pluginMenu.pinCount': "Đã ghim {n}/{max} plugin vào thanh bên",
}
export default messages
