// English texts of the item links messages.
const messages = {
  'li.links': "Links",
  'li.add': "Add link",
  'li.link': "Link",
  'li.trashed': "(trash)",
  'li.onOtherDevice': "(on another device)",
  'li.onOtherDeviceHint': "File \"{title}\" is only on the device that added it — open it there",
  'li.unlinkItem': "Unlink this item",
  'li.unlink': "Unlink",
} satisfies Record<string, string>
export default messages
