// English texts of the app shell messages.
const messages = {
  'as.newVersion': "New version available",
  'as.newVersionV': "New version available — v{v}",
  'as.newVersionMsg': "Open Settings to update Zelk.",
  'as.updateNow': "Update now",
  'as.offline': "You are offline — changes will sync when the connection is back",
  'as.openSidebar': "Open the sidebar",
} satisfies Record<string, string>
export default messages
