// English texts of failures shown to the user: what went wrong in short, and
// what the user can do about it.
const messages = {
  'errors.unreachable': "Cannot reach the server. Check your internet connection, then try again.",
  'errors.unreachableMail': "Cannot reach the mail server. Check its name and port in the email settings and your internet connection.",
  'errors.timeout': "The server took too long to answer. Try again in a moment.",
  'errors.tls': "A secure connection to the server could not be made. Check that this computer's date and time are right, then try again.",
  'errors.tlsMail': "A secure connection to the mail server could not be made. Check the security setting (SSL/TLS or STARTTLS) and the port.",
  'errors.blocked': "This address is not allowed: it leads into this computer or your local network.",
  'errors.badAddress': "The address is not valid. Check it, then try again.",
  'errors.auth': "Your session has ended. Sign in again.",
  'errors.authSignIn': "The email or password is incorrect.",
  'errors.authMail': "The mail server did not accept the user name or password. Check them in the email settings.",
  'errors.rateLimited': "Too many attempts. Wait a few minutes, then try again.",
  'errors.notFound': "The server could not find what was asked for. Try again later.",
  'errors.tooLarge': "The data is too large to send or receive.",
  'errors.serverError': "The server had a problem and could not answer. Try again later.",
  'errors.rejected': "The server did not accept the request. Check what you entered, then try again.",
  'errors.rejectedMail': "The mail server refused the message. Check the addresses and the email settings.",
  'errors.notConfigured': "Email is not set up yet. Fill in the email settings first.",
  'errors.noPassword': "The email password is not saved yet. Enter it in the email settings.",
  'errors.unknown': "Something went wrong. The details say what happened.",
  'errors.details': "Details",
  'errors.hideDetails': "Hide details",
} satisfies Record<string, string>
export default messages
