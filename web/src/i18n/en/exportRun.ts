// English texts of the data export messages.
const messages = {
  'exportRun.fetching': "Fetching data…",
  'exportRun.fetchFailed': "Could not fetch data: {error}",
  'exportRun.empty': "No data to export.",
  'exportRun.pickPath': "Choosing where to save…",
  'exportRun.writing': "Writing file…",
  'exportRun.mdTitle': "Zelk export",
  'exportRun.mdAt': "Exported {at}",
  'exportRun.notebook': "Notebook: {name} · ",
  'exportRun.created': "Created: {at}",
  'exportRun.updated': "Updated: {at}",
  'exportRun.noProject': "No project",
  'exportRun.due': " (due {date})",
} satisfies Record<string, string>
export default messages
