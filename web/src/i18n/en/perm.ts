// English texts of the plugin permissions messages.
const messages = {
  'perm.dbRead': "Read local data",
  'perm.dbWrite': "Write local data",
  'perm.sync': "Register cloud sync",
  'perm.fsRead': "Read system files",
  'perm.fsWrite': "Write system files",
  'perm.notify': "Send system notifications",
  'perm.search': "Register global search",
  'perm.links': "Link plugin items with notes, tasks, events… (sees titles of items you link)",
  'perm.email': "Send email via SMTP",
  'perm.network': "Network access (beyond the default domain)",
  'perm.kcRead': "Read OS Keychain (API keys)",
  'perm.kcWrite': "Write OS Keychain (API keys)",
  'perm.oauth': "Read OAuth access tokens",
  'perm.extDb': "Read other apps' SQLite DBs (read-only, for import)",
  'perm.notesImport': "Import notes into Notes",
} satisfies Record<string, string>
export default messages
