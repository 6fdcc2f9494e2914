// English texts of the confirm dialog messages.
const messages: Record<string, string> = {
  'cf.delete': "Delete",
}
export default messages
