// English texts of the toast messages.
const messages: Record<string, string> = {
  'toast.close': "Close",
}
export default messages
