// English texts of the devices and access messages.
const messages = {
  'dl.signOutTitle': "Sign out this device?",
  'dl.signOutMsg': "{name} will be signed out and will stop syncing.",
  'dl.remove': "Sign out",
  'dl.title': "Devices & access",
  'dl.reload': "Reload",
  'dl.devices': "Signed-in devices",
  'dl.signInToView': "Sign in to see your devices.",
  'dl.noDevices': "No devices",
  'dl.thisDevice': "This device",
  'dl.active': "Last active {date}",
  'dl.grants': "File access",
  'dl.grantsHint': "Folders and files you allowed Zelk to open.",
  'dl.noGrants': "No folders or files yet",
  'dl.folder': "Folder",
  'dl.file': "File",
} satisfies Record<string, string>
export default messages
