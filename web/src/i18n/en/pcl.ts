// English texts of the plugin changelog messages.
const messages: Record<string, string> = {
  'pcl.label': "Update {name}",
  'pcl.whatsNew': "What's new",
  'pcl.later': "Later",
  'pcl.updating': "Updating…",
  'pcl.updateTo': "Update to v{v}",
}
export default messages
