// English texts of the marketplace plugin details messages.
const messages = {
  'mpd.official': "Official",
  'mpd.by': "by {author}",
  'mpd.installs': "{n} downloads",
  'mpd.needsApp': "✓ Requires app ≥ {v}",
  'mpd.screenshots': "Screenshots",
  'mpd.history': "Version history",
  'mpd.latest': "Latest",
  'mpd.stable': "Stable",
  'mpd.loading': "Loading details…",
  'mpd.installed': "✓ Installed",
  'mpd.installing': "Installing…",
  'mpd.install': "Install",
} satisfies Record<string, string>
export default messages
