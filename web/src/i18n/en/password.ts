// English texts of the password change messages.
const messages = {
  'password.mismatch': "The passwords do not match.",
  'password.changed': "Password changed.",
  'password.title': "Change password",
  'password.new': "New password",
  'password.confirm': "Confirm new password",
  'password.again': "Enter the new password again",
  'password.show': "Show passwords",
} satisfies Record<string, string>
export default messages
