// English texts of the sign-in prompt messages.
const messages = {
  'plw.title': "Sign in to use this feature",
  'plw.desc': "A Zelk account lets you sync your data and manage your profile and devices.",
  'plw.f3': "Manage your signed-in devices",
  'plw.f4': "Protect your account with two-factor authentication",
  'plw.createFree': "Create a free account",
} satisfies Record<string, string>
export default messages
