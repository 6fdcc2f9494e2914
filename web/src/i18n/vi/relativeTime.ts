// Vietnamese texts of the relative time messages.
import type en from '../en/relativeTime'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'relativeTime.justNow': "vừa xong",
  'relativeTime.minAgo': "{n} phút trước",
  'relativeTime.hourAgo': "{n} giờ trước",
  'relativeTime.yesterday': "hôm qua",
}
export default messages
