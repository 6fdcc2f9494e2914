// English texts of the web clip note messages.
const messages = {
  'wc.source': "Source: [{host}]({url}) · saved {when}",
  'wc.truncated': "> The page is long, so the content was truncated — open the source link to see it all.",
} satisfies Record<string, string>
export default messages
