// English texts of the item links messages.
const messages = {
  'links.links': "Links",
  'links.add': "Add link",
  'links.link': "Link",
  'links.trashed': "(trash)",
  'links.onOtherDevice': "(on another device)",
  'links.onOtherDeviceHint': "File \"{title}\" is only on the device that added it — open it there",
  'links.unlinkItem': "Unlink this item",
  'links.unlink': "Unlink",
} satisfies Record<string, string>
export default messages
