// Vietnamese texts of the confirm dialog messages.
const messages: Record<string, string> = {
  'cf.delete': "Xóa",
}
export default messages
