// English texts of the sync indicator messages.
const messages = {
  'si.recovery': "Recovery Key needed",
  'si.keyMismatch': "Encryption key mismatch",
  'si.offline': "Offline",
  'si.syncing': "Syncing…",
  'si.error': "Sync error",
  'si.errorDetail': "Sync error: {error}",
  'si.conflicts': "{n} conflicts",
  'si.quarantined': "{n} quarantined",
  'si.syncedAt': "Synced {time}",
  'si.on': "Sync on",
} satisfies Record<string, string>
export default messages
