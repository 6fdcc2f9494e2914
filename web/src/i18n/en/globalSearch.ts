// English texts of the global search messages.
const messages = {
  'globalSearch.placeholder': "Search notes, tasks, events, contacts…",
  'globalSearch.count': "{n} result|{n} results",
  'globalSearch.none': "No results for \"{q}\"",
  'globalSearch.open': "open",
  'globalSearch.sleeping': "Also search {n} sleeping plugin (no results last time)|Also search {n} sleeping plugins (no results last time)",
} satisfies Record<string, string>
export default messages
