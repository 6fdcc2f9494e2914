// English texts of the profile messages.
const messages = {
  'pv.updated': "Updated!",
  'pv.title': "Profile",
  'pv.subtitle': "Manage your account information",
  'pv.avatarAlt': "Avatar",
  'pv.created': "Member since {date}",
  'pv.info': "Personal information",
  'pv.displayName': "Display name",
  'pv.namePh': "Your name",
  'pv.avatarUrl': "Avatar URL",
  'pv.bio': "Bio",
  'pv.bioPh': "A few words about yourself",
  'pv.saveChanges': "Save changes",
  'pv.danger': "Danger zone",
  'pv.dangerDesc': "Sign out of your account on this device. Your local data stays on this computer.",
  'pv.signOutNow': "Sign out",
} satisfies Record<string, string>
export default messages
