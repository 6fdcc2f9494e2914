// English texts of the plugin page messages.
const messages = {
  'pluginPage.loading': "Loading plugin {id}…",
  'pluginPage.loadFailed': "Could not load the plugin",
  'pluginPage.retry': "Retry",
  'pluginPage.manage': "Manage plugins",
  'pluginPage.notActive': "Plugin not active",
  'pluginPage.notActiveMsg': "Plugin {id} is not enabled or not installed.",
  'pluginPage.enable': "Enable in Settings",
  'pluginPage.running': "Plugin is running",
  'pluginPage.runningMsg1': "This plugin has no page of its own.",
  'pluginPage.runningMsg2': "It works in the background or adds features to other parts of the app.",
  'pluginPage.notFound': "Plugin not found",
  'pluginPage.blocked': "{name} is blocked",
  'pluginPage.blockedMsg': "It was blocked in the plugin trust center, so it does not run. Unblock it there to use it again.",
  'pluginPage.openTrust': "Open the trust center",
} satisfies Record<string, string>
export default messages
