// English texts of the web clip note messages.
const messages = {
  'clippedNote.source': "Source: [{host}]({url}) · saved {when}",
  'clippedNote.truncated': "> The page is long, so the content was truncated — open the source link to see it all.",
} satisfies Record<string, string>
export default messages

// The feature's texts join the message keys the catalogue is typed with.
declare module '@/i18n/keys' {
  interface FeatureMessages {
    clippedNote: typeof messages
  }
}
