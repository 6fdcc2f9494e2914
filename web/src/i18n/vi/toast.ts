// Vietnamese texts of the toast messages.
const messages: Record<string, string> = {
  'toast.close': "Đóng",
}
export default messages
