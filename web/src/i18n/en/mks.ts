// English texts of the marketplace messages.
const messages = {
  'mks.offline': "Could not reach the Marketplace. Check your connection and try again.",
  'mks.updatesTitle': "{n} plugin update(s) available",
  'mks.viewNow': "View now",
  'mks.noSha': "The package has no integrity hash (sha256) — refusing to install.",
  'mks.downloadFailed': "Download failed: HTTP {status}",
  'mks.addedPerms': "Version {version} asks for new permissions:\n{perms}\n\nUpdate anyway?",
  'mks.addedPermsTitle': "Plugin requests more permissions",
  'mks.update': "Update",
  'mks.updateCancelled': "Update cancelled (new permissions not granted).",
  'mks.installed': "Installed {name}",
  'mks.installFailed': "Install failed: {name}",
  'mks.badResponse': "The Marketplace sent an invalid response.",
  'mks.needLogin': "Sign in to install plugins from the Marketplace.",
  'mks.updated': "Updated {id}",
  'mks.updateFailed': "Update failed: {id}",
  'mks.activated': "v{version} — plugin activated.",
  'mks.installedOff': "v{version} — installed, turned off.",
  'mks.desktopOnly': "Installing is only supported in the desktop app",
  'mks.httpsOnly': "The package address is not HTTPS — refusing to download.",
} satisfies Record<string, string>
export default messages
