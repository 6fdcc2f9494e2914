// English texts of the confirm dialog messages.
const messages = {
  'confirm.fromPlugin': "Asked by the plugin {source}, not by Zelk",
  'confirm.blockPlugin': "Block this plugin",
  'confirm.delete': "Delete",
} satisfies Record<string, string>
export default messages
