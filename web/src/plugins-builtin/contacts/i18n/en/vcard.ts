// English texts of the vCard messages.
const messages = {
  'vcard.otherEmail': "Other email",
  'vcard.otherPhone': "Other phone",
  'vcard.noName': "No name",
} satisfies Record<string, string>
export default messages

// The feature's texts join the message keys the catalogue is typed with.
declare module '@/i18n/keys' {
  interface FeatureMessages {
    vcard: typeof messages
  }
}
