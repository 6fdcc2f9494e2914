// Vietnamese texts of the app shell messages.
const messages: Record<string, string> = {
  'app.open': "Mở",
  'app.skip': "Chuyển đến nội dung",
}
export default messages
