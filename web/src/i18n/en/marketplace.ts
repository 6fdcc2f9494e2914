// English texts of the marketplace messages.
const messages = {
  'marketplace.offline': "Could not reach the Marketplace. Check your connection and try again.",
  'marketplace.updatesTitle': "{n} plugin update available|{n} plugin updates available",
  'marketplace.viewNow': "View now",
  'marketplace.noSha': "The package has no integrity hash (sha256) — refusing to install.",
  'marketplace.downloadFailed': "Download failed: HTTP {status}",
  'marketplace.addedPerms': "Version {version} asks for new permissions:\n{perms}\n\nUpdate anyway?",
  'marketplace.addedPermsTitle': "Plugin requests more permissions",
  'marketplace.update': "Update",
  'marketplace.updateCancelled': "Update cancelled (new permissions not granted).",
  'marketplace.installed': "Installed {name}",
  'marketplace.installFailed': "Install failed: {name}",
  'marketplace.badResponse': "The Marketplace sent an invalid response.",
  'marketplace.needLogin': "Sign in to install plugins from the Marketplace.",
  'marketplace.updated': "Updated {name}",
  'marketplace.updateFailed': "Update failed: {name}",
  'marketplace.activated': "v{version} — plugin activated.",
  'marketplace.installedOff': "v{version} — installed, turned off.",
  'marketplace.desktopOnly': "Installing is only supported in the desktop app",
  'marketplace.httpsOnly': "The package address is not HTTPS — refusing to download.",
} satisfies Record<string, string>
export default messages
