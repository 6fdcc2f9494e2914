// English texts of the plugin messages.
const messages: Record<string, string> = {
  'plugin.reloaded': "Plugin reloaded",
  'plugin.reloadedMsg': "Reloaded {name}.",
  'plugin.reloadFailed': "Could not reload the plugin",
  'plugin.importTitle': "Choose a plugin package (.zip)",
}
export default messages
