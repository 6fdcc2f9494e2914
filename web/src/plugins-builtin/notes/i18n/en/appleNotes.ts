// English texts of the Apple Notes import messages.
const messages = {
  'appleNotes.title': "Apple Notes",
  'appleNotes.source': "macOS Notes app",
  'appleNotes.hint': "Reads your notes from the Notes app of a Mac. macOS may ask you to allow Zelk to control Notes.",
  'appleNotes.start': "Import from Apple Notes",
  'appleNotes.reading': "Reading Apple Notes… {done}",
  'appleNotes.readingOf': "Reading Apple Notes… {done} / {total}",
  'appleNotes.importingOf': "Importing… {done} / {total}",
  'appleNotes.sumAdded': "Added {n} note|Added {n} notes",
  'appleNotes.sumUpdated': "{n} updated",
  'appleNotes.sumUnchanged': "{n} unchanged",
  'appleNotes.sumKeptEdited': "{n} kept because you edited it in Zelk|{n} kept because you edited them in Zelk",
  'appleNotes.sumDeleted': "{n} skipped because you deleted it in Zelk|{n} skipped because you deleted them in Zelk",
  'appleNotes.sumLocked': "{n} locked note skipped|{n} locked notes skipped",
  'appleNotes.sumTrashed': "{n} in Recently Deleted skipped",
  'appleNotes.sumFailed': "{n} failed",
  'appleNotes.sumAttachments': "{n} attachment could not be found.|{n} attachments could not be found.",
  'appleNotes.errDenied': "Zelk is not allowed to read Apple Notes. Allow it in System Settings → Privacy & Security → Automation.",
  'appleNotes.errUnavailable': "The Notes app is not available.",
  'appleNotes.errTimeout': "Apple Notes took too long to answer. Please try again.",
  'appleNotes.errUnsupported': "Apple Notes import is only available on macOS.",
  'appleNotes.errCancelled': "Import cancelled.",
  'appleNotes.errBusy': "An Apple Notes import is already running.",
  'appleNotes.errNoExport': "Apple Notes returned no data.",
  'appleNotes.errOther': "Couldn't read Apple Notes: {e}",
} satisfies Record<string, string>
export default messages

// The feature's texts join the message keys the catalogue is typed with.
declare module '@/i18n/keys' {
  interface FeatureMessages {
    appleNotes: typeof messages
  }
}
