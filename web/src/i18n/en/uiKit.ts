// English texts of the UI kit messages.
const messages = {
  'uiKit.showPane': "Show {label}",
  'uiKit.pane': "Show the pane",
  'uiKit.resizePane': "Resize the pane",
  'uiKit.search': "Search…",
  'uiKit.clearSearch': "Clear search",
  'uiKit.loadFailed': "Could not load",
  'uiKit.priority': "Priority: {label}",
  'uiKit.colorN': "Color {n}",
} satisfies Record<string, string>
export default messages
