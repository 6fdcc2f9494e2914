// English texts of the welcome view messages.
const messages = {
  'wv.sub': "Enable a plugin in Settings to get started",
  'wv.palette': "Open the command palette",
  'wv.settings': "Settings — Manage plugins",
} satisfies Record<string, string>
export default messages
