// English texts of the sidebar messages.
const messages = {
  'sidebar.account': "Account",
  'sidebar.today': "Today",
  'sidebar.pluginError': "This plugin has a problem",
  'sidebar.pluginWarn': "This plugin needs attention",
  'sidebar.pluginFailed': "{name} could not start: {error}",
  'sidebar.allPlugins': "All plugins",
  'sidebar.search': "Search",
  'sidebar.notifications': "Notifications",
  'sidebar.trash': "Trash",
  'sidebar.settingsUpdate': "Settings — version {v} is available",
  'sidebar.new': "Settings — a new version is available",
  'sidebar.settings': "Settings",
  'sidebar.updateBadge': "Update available",
  'sidebar.open': "Open the sidebar",
  'sidebar.collapse': "Collapse the sidebar",
  'sidebar.toggle': "{action} ({keys})",
} satisfies Record<string, string>
export default messages
