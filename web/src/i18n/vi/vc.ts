// Vietnamese texts of the vCard messages.
const messages: Record<string, string> = {
  'vc.otherEmail': "Email khác",
  'vc.otherPhone': "Số điện thoại khác",
  'vc.noName': "Không có tên",
}
export default messages
