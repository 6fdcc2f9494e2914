// English texts of the app shell messages.
const messages = {
  'app.open': "Open",
  'app.skip': "Skip to content",
} satisfies Record<string, string>
export default messages
