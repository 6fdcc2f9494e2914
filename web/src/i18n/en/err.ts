// English texts of the plugin API error messages.
const messages = {
  'err.invalidPath': "Invalid path",
  'err.onlyHttpS': "Only http(s) / mailto links can be opened",
  'err.theLinkDoesn': "The link doesn't belong to one of the plugin's items",
  'err.itemTypeNot': "Item type not available (is the plugin disabled?)",
  'err.thePluginDid': "The plugin did not respond",
  'err.dataTooLarge': "Data too large",
  'err.pluginError': "Plugin error",
  'err.notificationsIsNot': "Notifications is not available",
  'err.invalidDownloadData': "Invalid download data",
  'err.fileTooLarge': "File too large (max 100 MB)",
  'err.invalidKey': "Invalid key",
  'err.valueTooLarge': "Value too large",
  'err.httpFetchIs': "HTTP fetch is not available",
  'err.theSandboxFrame': "The sandbox frame did not start (timed out)",
  'err.thePluginTook': "The plugin took too long to start",
  'err.setupFailed': "setup() failed",
  'err.thePluginHas': "The plugin has stopped",
  'err.linkTypeTaken': "The link type {type} is already registered",
  'err.apiNotAllowed': "API not allowed: {method}",
} satisfies Record<string, string>
export default messages
