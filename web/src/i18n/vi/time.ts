// Vietnamese texts of the relative time messages.
import type en from '../en/time'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'time.justNow': "vừa xong",
  'time.minAgo': "{n} phút trước",
  'time.hourAgo': "{n} giờ trước",
  'time.yesterday': "hôm qua",
}
export default messages
