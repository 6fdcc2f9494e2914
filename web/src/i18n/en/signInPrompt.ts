// English texts of the sign-in prompt messages.
const messages = {
  'signInPrompt.title': "Sign in to use this feature",
  'signInPrompt.desc': "A Zelk account lets you sync your data and manage your profile and devices.",
  'signInPrompt.f3': "Manage your signed-in devices",
  'signInPrompt.f4': "Protect your account with two-factor authentication",
  'signInPrompt.createFree': "Create a free account",
} satisfies Record<string, string>
export default messages
