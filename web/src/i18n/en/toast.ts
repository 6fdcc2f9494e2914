// English texts of the toast messages.
const messages = {
  'toast.close': "Close",
} satisfies Record<string, string>
export default messages
