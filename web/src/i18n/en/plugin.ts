// English texts of the plugin messages.
const messages = {
  'plugin.reloaded': "Plugin reloaded",
  'plugin.reloadedMsg': "Reloaded {name}.",
  'plugin.reloadFailed': "Could not reload the plugin",
  'plugin.importTitle': "Choose a plugin package (.zip)",
} satisfies Record<string, string>
export default messages
