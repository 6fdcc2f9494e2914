// English texts of the global search messages.
const messages = {
  'gs2.placeholder': "Search notes, tasks, events, contacts…",
  'gs2.count': "{n} result|{n} results",
  'gs2.none': "No results for \"{q}\"",
  'gs2.open': "open",
  'gs2.sleeping': "Also search {n} sleeping plugins (no results last time)",
} satisfies Record<string, string>
export default messages
