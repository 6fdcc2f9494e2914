// English texts of the plugin loading messages.
const messages = {
  'pluginLoading.adultTitle': "Content for adults (18+)",
  'pluginLoading.adultMsg': "Plugin \"{id}\" contains content for adults only. Confirm that you are 18 or older to open it.",
  'pluginLoading.adultOk': "I am 18 or older",
  'pluginLoading.dontOpen': "Don't open",
  'pluginLoading.tpTitle': "Third-party content",
  'pluginLoading.tpMsg': "Plugin \"{id}\" shows content from third-party sources that Zelk does not check. Open it anyway?",
  'pluginLoading.understood': "I understand",
  'pluginLoading.blockedUnsigned': "Plugin \"{id}\" is blocked: it is unsigned and \"allow signed plugins only\" is on",
  'pluginLoading.gateDeclined': "Plugin \"{id}\" was not opened: content conditions not confirmed",
  'pluginLoading.invalidSignature': "Plugin \"{id}\" rejected: invalid signature",
  'pluginLoading.noDefinition': "Plugin \"{id}\" does not export a valid PluginDefinition",
  'pluginLoading.depTooOld': "Plugin \"{id}\" requires \"{dep}\" >= {minVersion}, but loaded version is {version}.",
  'pluginLoading.depMissing': "Plugin \"{id}\" requires \"{dep}\" (minVersion: {minVersion}) but it is not installed or enabled.",
  'pluginLoading.anyVersion': "any",
  'pluginLoading.featureMigrationFailed': "{feature} migration v{version} failed: {error}",
  'pluginLoading.setupTimedOut': "Plugin \"{id}\" setup() timed out after {ms}ms",
  'pluginLoading.blockedSandbox': "Plugin \"{id}\" is blocked: it does not declare \"sandbox\": true in its plugin.json, and plugins run only in the sandbox (secure mode). Its author must set \"sandbox\": true and rebuild it; until then update it from the Marketplace, or remove it if no longer used.",
} satisfies Record<string, string>
export default messages
