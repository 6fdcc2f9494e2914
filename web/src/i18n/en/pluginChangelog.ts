// English texts of the plugin changelog messages.
const messages = {
  'pluginChangelog.label': "Update {name}",
  'pluginChangelog.whatsNew': "What's new",
  'pluginChangelog.later': "Later",
  'pluginChangelog.updating': "Updating…",
  'pluginChangelog.updateTo': "Update to v{v}",
} satisfies Record<string, string>
export default messages
