// English texts of the web clip messages.
const messages = {
  'clip.article': "Article",
  'clip.selection': "Selection",
  'clip.bookmark': "Link only",
  'clip.createIfMissing': "{name} (created if missing)",
  'clip.unfiled': "Unfiled",
  'clip.saved': "Saved to Notes",
  'clip.saveFailed': "Could not save: {error}",
  'clip.title': "Save web page to Notes",
  'clip.unknownSource': "Unknown source",
  'clip.warn': "Only save if you just clicked Web Clipper yourself — other websites can open this dialog too.",
  'clip.fieldTitle': "Title",
  'clip.notebook': "Notebook",
  'clip.tags': "Tags (comma separated)",
  'clip.tagsPh': "e.g. reading, research",
  'clip.truncated': "The page was too long, so the content was truncated.",
  'clip.notesOff': "The Notes plugin is turned off. Turn it on to save web pages.",
  'clip.save': "Save to Notes",
} satisfies Record<string, string>
export default messages
