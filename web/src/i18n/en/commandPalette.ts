// English texts of the command palette messages.
const messages = {
  'commandPalette.recent': "Recent",
  'commandPalette.general': "General",
  'commandPalette.search': "Type a command…",
  'commandPalette.none': "No matching commands",
  'commandPalette.move': "move",
  'commandPalette.run': "run",
  'commandPalette.close': "close",
} satisfies Record<string, string>
export default messages
