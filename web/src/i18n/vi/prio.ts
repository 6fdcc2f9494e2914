// Vietnamese texts of the priority messages.
const messages: Record<string, string> = {
  'prio.none': "Không ưu tiên",
  'prio.low': "Thấp",
  'prio.medium': "Trung bình",
  'prio.mediumShort': "TB",
  'prio.high': "Cao",
}
export default messages
