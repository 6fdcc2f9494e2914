// Vietnamese texts of the priority messages.
import type en from '../en/prio'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'prio.none': "Không ưu tiên",
  'prio.low': "Thấp",
  'prio.medium': "Trung bình",
  'prio.mediumShort': "TB",
  'prio.high': "Cao",
}
export default messages
