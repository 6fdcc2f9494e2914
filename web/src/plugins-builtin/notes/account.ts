// Whether an account is signed in, as the notes' share links ask it: the
// shell's account in the notes' plugin context, answering no whenever the
// account cannot be reached.
import { notesRuntime } from './runtime'

export function accountSignedIn(): boolean {
  try {
    return notesRuntime.context()?.shell?.isSignedIn() === true
  } catch {
    return false
  }
}
