// English texts of the plugin error boundary messages.
const messages = {
  'pluginErrorBoundary.title': "Something went wrong",
  'pluginErrorBoundary.reload': "Try again",
} satisfies Record<string, string>
export default messages
