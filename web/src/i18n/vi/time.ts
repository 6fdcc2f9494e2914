// Vietnamese texts of the relative time messages.
const messages: Record<string, string> = {
  'time.justNow': "vừa xong",
  'time.minAgo': "{n} phút trước",
  'time.hourAgo': "{n} giờ trước",
  'time.yesterday': "hôm qua",
}
export default messages
