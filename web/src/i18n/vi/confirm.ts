// Vietnamese texts of the confirm dialog messages.
import type en from '../en/confirm'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'confirm.fromPlugin': "Plugin {source} hỏi, không phải Zelk",
  'confirm.blockPlugin': "Chặn plugin này",
  'confirm.delete': "Xoá",
}
export default messages
