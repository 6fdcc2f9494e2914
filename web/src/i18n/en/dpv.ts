// English texts of the plugin page messages.
const messages = {
  'dpv.loading': "Loading plugin {id}…",
  'dpv.loadFailed': "Could not load the plugin",
  'dpv.retry': "Retry",
  'dpv.manage': "Manage plugins",
  'dpv.notActive': "Plugin not active",
  'dpv.notActiveMsg': "Plugin {id} is not enabled or not installed.",
  'dpv.enable': "Enable in Settings",
  'dpv.running': "Plugin is running",
  'dpv.runningMsg1': "This plugin has no page of its own.",
  'dpv.runningMsg2': "It works in the background or adds features to other parts of the app.",
  'dpv.notFound': "Plugin not found",
} satisfies Record<string, string>
export default messages
