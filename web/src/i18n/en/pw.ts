// English texts of the password change messages.
const messages = {
  'pw.mismatch': "The passwords do not match.",
  'pw.changed': "Password changed.",
  'pw.title': "Change password",
  'pw.new': "New password",
  'pw.confirm': "Confirm new password",
  'pw.again': "Enter the new password again",
  'pw.show': "Show passwords",
} satisfies Record<string, string>
export default messages
