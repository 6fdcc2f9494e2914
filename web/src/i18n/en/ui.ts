// English texts of the UI kit messages.
const messages = {
  'ui.showPane': "Show {label}",
  'ui.pane': "Show the pane",
  'ui.resizePane': "Resize the pane",
  'ui.search': "Search…",
  'ui.clearSearch': "Clear search",
  'ui.loadFailed': "Could not load",
  'ui.priority': "Priority: {label}",
} satisfies Record<string, string>
export default messages
