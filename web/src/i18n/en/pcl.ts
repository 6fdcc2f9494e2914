// English texts of the plugin changelog messages.
const messages = {
  'pcl.label': "Update {name}",
  'pcl.whatsNew': "What's new",
  'pcl.later': "Later",
  'pcl.updating': "Updating…",
  'pcl.updateTo': "Update to v{v}",
} satisfies Record<string, string>
export default messages
