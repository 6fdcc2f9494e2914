// English texts of the app shell messages.
const messages = {
  'app.open': "Open",
  'app.skip': "Skip to content",
  'app.storageRefusedTitle': "A setting was not saved",
  'app.storageRefusedMessage': "The page's storage is full or unavailable, so the last change will be lost at the next start. Removing plugins you no longer use, with their data, frees room.",
} satisfies Record<string, string>
export default messages
