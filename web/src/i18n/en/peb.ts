// English texts of the plugin error boundary messages.
const messages = {
  'peb.title': "Something went wrong",
  'peb.reload': "Try again",
} satisfies Record<string, string>
export default messages
