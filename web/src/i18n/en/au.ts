// English texts of the account and encryption messages.
const messages = {
  'au.noRk': "This account has no Recovery Key yet.",
  'au.badRk': "Incorrect Recovery Key.",
  'au.locked': "The encryption key is not unlocked.",
  'au.network': "Cannot reach the server. Check your network connection.",
  'au.server': "Server error (HTTP {status}). Please try again later.",
} satisfies Record<string, string>
export default messages
