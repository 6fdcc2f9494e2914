// English texts of the OAuth sign-in messages.
const messages = {
  'oauth.timeout': "OAuth sign-in timed out (5 minutes). Please try again.",
  'oauth.expired': "Session expired — please reconnect",
} satisfies Record<string, string>
export default messages
