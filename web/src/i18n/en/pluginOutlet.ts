// English texts of the plugin outlet messages.
const messages = {
  'pluginOutlet.loading': "Loading {name}…",
  'pluginOutlet.failed': "Could not load {name}",
} satisfies Record<string, string>
export default messages
