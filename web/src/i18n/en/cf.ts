// English texts of the confirm dialog messages.
const messages = {
  'cf.delete': "Delete",
} satisfies Record<string, string>
export default messages
