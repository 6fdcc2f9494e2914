// Vietnamese texts of the plugin error boundary messages.
const messages: Record<string, string> = {
  'peb.title': "Đã xảy ra lỗi",
  'peb.reload': "Thử lại",
}
export default messages
