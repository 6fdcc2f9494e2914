// English texts of the sync indicator messages.
const messages = {
  'syncIndicator.recovery': "Recovery Key needed",
  'syncIndicator.keyMismatch': "Encryption key mismatch",
  'syncIndicator.offline': "Offline",
  'syncIndicator.syncing': "Syncing…",
  'syncIndicator.error': "Sync error",
  'syncIndicator.errorDetail': "Sync error: {error}",
  'syncIndicator.conflicts': "{n} conflict|{n} conflicts",
  'syncIndicator.quarantined': "{n} quarantined",
  'syncIndicator.syncedAt': "Synced {time}",
  'syncIndicator.on': "Sync on",
} satisfies Record<string, string>
export default messages
