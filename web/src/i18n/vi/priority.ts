// Vietnamese texts of the priority messages.
import type en from '../en/priority'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'priority.none': "Không ưu tiên",
  'priority.low': "Thấp",
  'priority.medium': "Trung bình",
  'priority.mediumShort': "TB",
  'priority.high': "Cao",
}
export default messages
