// English texts of the link picker messages.
const messages = {
  'lp.search': "Search notes, tasks, events, contacts…",
  'lp.types': "Item types",
  'lp.results': "Results",
  'lp.noMatch': "No items found.",
  'lp.noItems': "Nothing to link yet.",
} satisfies Record<string, string>
export default messages
