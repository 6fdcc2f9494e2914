// Vietnamese texts of the confirm dialog messages.
import type en from '../en/cf'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'cf.delete': "Xóa",
}
export default messages
