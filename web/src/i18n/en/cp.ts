// English texts of the command palette messages.
const messages = {
  'cp.recent': "Recent",
  'cp.search': "Type a command…",
  'cp.none': "No matching commands",
  'cp.move': "move",
  'cp.run': "run",
  'cp.close': "close",
} satisfies Record<string, string>
export default messages
