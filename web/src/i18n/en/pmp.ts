// English texts of the plugin menu messages.
const messages = {
  'pmp.catProductivity': "Productivity",
  'pmp.catShipping': "Shipping",
  'pmp.catImport': "Import",
  'pmp.catFinance': "Finance",
  'pmp.catUtilities': "Utilities",
  'pmp.all': "All plugins",
  'pmp.recent': "Recent",
  'pmp.unpin': "Unpin",
  'pmp.pinSidebar': "Pin to the sidebar",
  'pmp.unpinSidebar': "Unpin from the sidebar",
  'pmp.pinUp': "Pin",
  'pmp.other': "Other",
  'pmp.pinCount': "{n}/{max} plugins pinned to the sidebar",
} satisfies Record<string, string>
export default messages
