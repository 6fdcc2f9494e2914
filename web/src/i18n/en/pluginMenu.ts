// English texts of the plugin menu messages.
const messages = {
  'pluginMenu.catProductivity': "Productivity",
  'pluginMenu.catShipping': "Shipping",
  'pluginMenu.catImport': "Import",
  'pluginMenu.catFinance': "Finance",
  'pluginMenu.catUtilities': "Utilities",
  'pluginMenu.all': "All plugins",
  'pluginMenu.recent': "Recent",
  'pluginMenu.unpin': "Unpin",
  'pluginMenu.pinSidebar': "Pin to the sidebar",
  'pluginMenu.unpinSidebar': "Unpin from the sidebar",
  'pluginMenu.pinUp': "Pin",
  'pluginMenu.other': "Other",
  'pluginMenu.pinCount': "{n}/{max} plugins pinned to the sidebar",
} satisfies Record<string, string>
export default messages
