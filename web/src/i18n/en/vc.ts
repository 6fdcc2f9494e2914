// English texts of the vCard messages.
const messages = {
  'vc.otherEmail': "Other email",
  'vc.otherPhone': "Other phone",
  'vc.noName': "No name",
} satisfies Record<string, string>
export default messages
