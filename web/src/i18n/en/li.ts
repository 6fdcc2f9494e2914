// English texts of the item links messages.
const messages: Record<string, string> = {
  'li.links': "Links",
  'li.add': "Add link",
  'li.link': "Link",
  'li.trashed': "(trash)",
  'li.onOtherDevice': "(on another device)",
  'li.onOtherDeviceHint': "File \"{title}\" is only on the device that added it — open it there",
  'li.unlinkItem': "Unlink this item",
  'li.unlink': "Unlink",
}
export default messages
