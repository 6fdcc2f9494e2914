// English texts of the link picker messages.
const messages = {
  'linkPicker.search': "Search notes, tasks, events, contacts…",
  'linkPicker.types': "Item types",
  'linkPicker.results': "Results",
  'linkPicker.noMatch': "No items found.",
  'linkPicker.noItems': "Nothing to link yet.",
} satisfies Record<string, string>
export default messages
