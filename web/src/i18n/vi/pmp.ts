// Vietnamese texts of the plugin menu messages.
import type en from '../en/pmp'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'pmp.catProductivity': "Năng suất",
  'pmp.catShipping': "Vận chuyển",
  'pmp.catImport': "Nhập dữ liệu",
  'pmp.catFinance': "Tài chính",
  'pmp.catUtilities': "Tiện ích",
  'pmp.all': "Tất cả plugin",
  'pmp.recent': "Gần đây",
  'pmp.unpin': "Bỏ ghim",
  'pmp.pinSidebar': "Ghim vào thanh bên",
  'pmp.unpinSidebar': "Bỏ ghim khỏi thanh bên",
  'pmp.pinUp': "Ghim",
  'pmp.other': "Khác",
  'pmp.pinCount': "Đã ghim {n}/{max} plugin vào thanh bên",
}
export default messages
