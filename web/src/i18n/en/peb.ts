// English texts of the plugin error boundary messages.
const messages: Record<string, string> = {
  'peb.title': "Something went wrong",
  'peb.reload': "Try again",
}
export default messages
