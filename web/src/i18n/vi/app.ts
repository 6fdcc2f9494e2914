// Vietnamese texts of the app shell messages.
import type en from '../en/app'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'app.open': "Mở",
  'app.skip': "Chuyển đến nội dung",
  'app.storageRefusedTitle': "Một thiết lập chưa được lưu",
  'app.storageRefusedMessage': "Bộ nhớ của trang đã đầy hoặc không dùng được, nên thay đổi vừa rồi sẽ mất ở lần mở sau. Gỡ các plugin không còn dùng, cùng dữ liệu của chúng, sẽ giải phóng chỗ.",
}
export default messages
