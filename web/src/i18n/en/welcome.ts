// English texts of the welcome view messages.
const messages = {
  'welcome.sub': "Enable a plugin in Settings to get started",
  'welcome.palette': "Open the command palette",
  'welcome.settings': "Settings — Manage plugins",
} satisfies Record<string, string>
export default messages
