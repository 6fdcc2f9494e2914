// Vietnamese texts of the plugin error boundary messages.
import type en from '../en/pluginErrorBoundary'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'pluginErrorBoundary.title': "Đã xảy ra lỗi",
  'pluginErrorBoundary.reload': "Thử lại",
}
export default messages
