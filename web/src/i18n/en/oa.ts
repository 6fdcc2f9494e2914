// English texts of the OAuth sign-in messages.
const messages = {
  'oa.timeout': "OAuth sign-in timed out (5 minutes). Please try again.",
  'oa.expired': "Session expired — please reconnect",
} satisfies Record<string, string>
export default messages
