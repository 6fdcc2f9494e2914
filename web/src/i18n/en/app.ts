// English texts of the app shell messages.
const messages: Record<string, string> = {
  'app.open': "Open",
  'app.skip': "Skip to content",
}
export default messages
