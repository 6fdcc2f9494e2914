// English texts of the vCard messages.
const messages: Record<string, string> = {
  'vc.otherEmail': "Other email",
  'vc.otherPhone': "Other phone",
  'vc.noName': "No name",
}
export default messages
