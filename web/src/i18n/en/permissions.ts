// English texts of the plugin permissions messages.
const messages = {
  'permissions.dbRead': "Read local data",
  'permissions.dbWrite': "Write local data",
  'permissions.sync': "Register cloud sync",
  'permissions.fsRead': "Read system files",
  'permissions.fsWrite': "Write system files",
  'permissions.notify': "Send system notifications",
  'permissions.search': "Register global search",
  'permissions.links': "Link plugin items with notes, tasks, events… (sees titles of items you link)",
  'permissions.email': "Send email via SMTP",
  'permissions.network': "Network access (beyond the default domain)",
  'permissions.kcRead': "Read OS Keychain (API keys)",
  'permissions.kcWrite': "Write OS Keychain (API keys)",
  'permissions.oauth': "Read OAuth access tokens",
  'permissions.extDb': "Read other apps' SQLite DBs (read-only, for import)",
  'permissions.notesImport': "Import notes into Notes",
} satisfies Record<string, string>
export default messages
