// English texts of the sidebar messages.
const messages = {
  'sb.account': "Account",
  'sb.today': "Today",
  'sb.pluginError': "This plugin has a problem",
  'sb.pluginWarn': "This plugin needs attention",
  'sb.allPlugins': "All plugins",
  'sb.search': "Search",
  'sb.notifications': "Notifications",
  'sb.trash': "Trash",
  'sb.settingsUpdate': "Settings — version {v} is available",
  'sb.new': "Settings — a new version is available",
  'sb.settings': "Settings",
  'sb.updateBadge': "Update available",
  'sb.open': "Open the sidebar",
  'sb.collapse': "Collapse the sidebar",
  'sb.toggle': "{action} ({keys})",
} satisfies Record<string, string>
export default messages
