// English texts of the plugin outlet messages.
const messages = {
  'plo.loading': "Loading {name}…",
  'plo.failed': "Could not load {name}",
} satisfies Record<string, string>
export default messages
