// English texts of the web clip messages.
const messages = {
  'webClip.article': "Article",
  'webClip.selection': "Selection",
  'webClip.bookmark': "Link only",
  'webClip.createIfMissing': "{name} (created if missing)",
  'webClip.unfiled': "Unfiled",
  'webClip.saved': "Saved to Notes",
  'webClip.saveFailed': "Could not save: {error}",
  'webClip.title': "Save web page to Notes",
  'webClip.unknownSource': "Unknown source",
  'webClip.warn': "Only save if you just clicked Web Clipper yourself — other websites can open this dialog too.",
  'webClip.fieldTitle': "Title",
  'webClip.notebook': "Notebook",
  'webClip.tags': "Tags (comma separated)",
  'webClip.tagsPh': "e.g. reading, research",
  'webClip.truncated': "The page was too long, so the content was truncated.",
  'webClip.notesOff': "The Notes plugin is turned off. Turn it on to save web pages.",
  'webClip.save': "Save to Notes",
} satisfies Record<string, string>
export default messages

// The feature's texts join the message keys the catalogue is typed with.
declare module '@/i18n/keys' {
  interface FeatureMessages {
    webClip: typeof messages
  }
}
