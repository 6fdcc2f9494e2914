// English texts of the calendar import messages.
const messages = {
  'icsImport.event': "Event",
} satisfies Record<string, string>
export default messages

// The feature's texts join the message keys the catalogue is typed with.
declare module '@/i18n/keys' {
  interface FeatureMessages {
    icsImport: typeof messages
  }
}
