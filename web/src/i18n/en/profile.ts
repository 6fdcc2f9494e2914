// English texts of the profile messages.
const messages = {
  'profile.updated': "Updated!",
  'profile.title': "Profile",
  'profile.subtitle': "Manage your account information",
  'profile.avatarAlt': "Avatar",
  'profile.created': "Member since {date}",
  'profile.info': "Personal information",
  'profile.displayName': "Display name",
  'profile.namePh': "Your name",
  'profile.avatarUrl': "Avatar URL",
  'profile.bio': "Bio",
  'profile.bioPh': "A few words about yourself",
  'profile.saveChanges': "Save changes",
  'profile.danger': "Danger zone",
  'profile.dangerDesc': "Sign out of your account on this device. Your local data stays on this computer.",
  'profile.signOutNow': "Sign out",
} satisfies Record<string, string>
export default messages
