// English texts of the data export messages.
const messages = {
  'dx.fetching': "Fetching data…",
  'dx.fetchFailed': "Could not fetch data: {error}",
  'dx.empty': "No data to export.",
  'dx.pickPath': "Choosing where to save…",
  'dx.writing': "Writing file…",
  'dx.mdTitle': "Zelk export",
  'dx.mdAt': "Exported {at}",
  'dx.notebook': "Notebook: {name} · ",
  'dx.created': "Created: {at}",
  'dx.updated': "Updated: {at}",
  'dx.noProject': "No project",
  'dx.due': " (due {date})",
} satisfies Record<string, string>
export default messages
