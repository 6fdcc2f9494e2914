// English texts of the account and encryption messages.
const messages = {
  'accountKey.noRk': "This account has no Recovery Key yet.",
  'accountKey.badRk': "Incorrect Recovery Key.",
  'accountKey.mismatchNoRk': "This device's encryption key does not match your account, so a Recovery Key made here would not open your synced data. Sign out and sign in again first.",
  'accountKey.locked': "The encryption key is not unlocked.",
  'accountKey.network': "Cannot reach the server. Check your network connection.",
  'accountKey.server': "Server error (HTTP {status}). Please try again later.",
  'accountKey.keyringLocked': "Your system keyring is locked, so Zelk cannot read your sign-in. Unlock it to stay signed in.",
  'accountKey.keyringUnlock': "Unlock keyring",
  'accountKey.keyringStillLocked': "The keyring is still locked.",
} satisfies Record<string, string>
export default messages
