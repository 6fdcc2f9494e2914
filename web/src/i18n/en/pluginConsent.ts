// English texts of the plugin permission confirmation messages.
const messages = {
  'pluginConsent.verified': "Verified by Zelk",
  'pluginConsent.selfSigned': "Self-signed by the publisher",
  'pluginConsent.official': "Official",
  'pluginConsent.invalid': "Bad signature — the code may have been tampered with",
  'pluginConsent.unsigned': "Unsigned",
  'pluginConsent.label': "Confirm permissions for {name}",
  'pluginConsent.sub': "Third-party plugin — review permissions before enabling",
  'pluginConsent.requested': "Requested permissions",
  'pluginConsent.reading': "Reading permissions…",
  'pluginConsent.none': "This plugin requests no permissions.",
  'pluginConsent.sensitive': "Sensitive",
  'pluginConsent.note': "Only enable plugins from sources you trust. You can require signed plugins only in the Plugin settings.",
  'pluginConsent.enabling': "Enabling…",
  'pluginConsent.agree': "Agree & enable",
} satisfies Record<string, string>
export default messages
