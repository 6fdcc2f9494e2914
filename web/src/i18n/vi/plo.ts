// Vietnamese texts of the plugin outlet messages.
const messages: Record<string, string> = {
  'plo.loading': "Đang tải {name}…",
  'plo.failed': "Không tải được {name}",
}
export default messages
