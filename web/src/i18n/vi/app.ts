// Vietnamese texts of the app shell messages.
import type en from '../en/app'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'app.open': "Mở",
  'app.skip': "Chuyển đến nội dung",
}
export default messages
