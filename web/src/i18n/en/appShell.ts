// English texts of the app shell messages.
const messages = {
  'appShell.newVersion': "New version available",
  'appShell.newVersionV': "New version available — v{v}",
  'appShell.newVersionMsg': "Open Settings to update Zelk.",
  'appShell.updateNow': "Update now",
  'appShell.offline': "You are offline — changes will sync when the connection is back",
  'appShell.openSidebar': "Open the sidebar",
} satisfies Record<string, string>
export default messages
