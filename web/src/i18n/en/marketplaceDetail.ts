// English texts of the marketplace plugin details messages.
const messages = {
  'marketplaceDetail.official': "Official",
  'marketplaceDetail.by': "by {author}",
  'marketplaceDetail.installs': "{n} download|{n} downloads",
  'marketplaceDetail.needsApp': "✓ Requires app ≥ {v}",
  'marketplaceDetail.screenshots': "Screenshots",
  'marketplaceDetail.history': "Version history",
  'marketplaceDetail.latest': "Latest",
  'marketplaceDetail.stable': "Stable",
  'marketplaceDetail.loading': "Loading details…",
  'marketplaceDetail.installed': "✓ Installed",
  'marketplaceDetail.installing': "Installing…",
  'marketplaceDetail.install': "Install",
} satisfies Record<string, string>
export default messages
