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

/** The signed-in account's id, null while nobody is signed in or the account cannot be reached. */
export function accountUserId(): string | null {
  try {
    const id = notesRuntime.context()?.shell?.userId?.()
    return id !== undefined && id !== null && id !== '' ? id : null
  } catch {
    return null
  }
}
