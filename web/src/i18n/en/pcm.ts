// English texts of the plugin permission confirmation messages.
const messages = {
  'pcm.verified': "Verified by Zelk",
  'pcm.selfSigned': "Self-signed by the publisher",
  'pcm.official': "Official",
  'pcm.invalid': "Bad signature — the code may have been tampered with",
  'pcm.unsigned': "Unsigned",
  'pcm.label': "Confirm permissions for {name}",
  'pcm.sub': "Third-party plugin — review permissions before enabling",
  'pcm.requested': "Requested permissions",
  'pcm.reading': "Reading permissions…",
  'pcm.none': "This plugin requests no permissions.",
  'pcm.sensitive': "Sensitive",
  'pcm.note': "Only enable plugins from sources you trust. You can require signed plugins only in the Plugin settings.",
  'pcm.enabling': "Enabling…",
  'pcm.agree': "Agree & enable",
} satisfies Record<string, string>
export default messages
