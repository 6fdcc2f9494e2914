// English texts of the plugin loading messages.
const messages = {
  'pl.adultTitle': "Content for adults (18+)",
  'pl.adultMsg': "Plugin \"{id}\" contains content for adults only. Confirm that you are 18 or older to open it.",
  'pl.adultOk': "I am 18 or older",
  'pl.dontOpen': "Don't open",
  'pl.tpTitle': "Third-party content",
  'pl.tpMsg': "Plugin \"{id}\" shows content from third-party sources that Zelk does not check. Open it anyway?",
  'pl.understood': "I understand",
  'pl.blockedUnsigned': "Plugin \"{id}\" is blocked: it is unsigned and \"allow signed plugins only\" is on",
  'pl.gateDeclined': "Plugin \"{id}\" was not opened: content conditions not confirmed",
  'pl.blockedSandbox': "Plugin \"{id}\" is blocked: the installed version cannot run in the sandbox (secure mode). Update it from the Marketplace, or remove it if no longer used.",
} satisfies Record<string, string>
export default messages
