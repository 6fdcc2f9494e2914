// English texts of the plugin outlet messages.
const messages: Record<string, string> = {
  'plo.loading': "Loading {name}…",
  'plo.failed': "Could not load {name}",
}
export default messages
