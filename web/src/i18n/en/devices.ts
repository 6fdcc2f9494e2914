// English texts of the devices and access messages.
const messages = {
  'devices.signOutTitle': "Sign out this device?",
  'devices.signOutMsg': "{name} will be signed out and will stop syncing.",
  'devices.remove': "Sign out",
  'devices.title': "Devices & access",
  'devices.reload': "Reload",
  'devices.devices': "Signed-in devices",
  'devices.signInToView': "Sign in to see your devices.",
  'devices.noDevices': "No devices",
  'devices.thisDevice': "This device",
  'devices.active': "Last active {date}",
  'devices.grants': "File access",
  'devices.grantsHint': "Folders and files you allowed Zelk to open.",
  'devices.noGrants': "No folders or files yet",
  'devices.folder': "Folder",
  'devices.file': "File",
} satisfies Record<string, string>
export default messages
