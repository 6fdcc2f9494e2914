// Whether an account is signed in, as the notes' share links ask it: through
// the built-in bridge, answering no whenever the account cannot be reached.
import { builtins } from '@/app/builtinBridges'

export function accountSignedIn(): boolean {
  try {
    const f = (builtins() as { isSignedIn?: () => boolean }).isSignedIn
    return typeof f === 'function' && f()
  } catch {
    return false
  }
}
