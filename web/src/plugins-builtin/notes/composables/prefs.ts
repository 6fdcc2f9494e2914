// The notes' preferences in local storage, kept per user, and the autosave
// delay read from the application settings.
import { STORAGE_KEYS, readStored } from '@/services/storage'
import { accountUserId } from '../account'

export const DEFAULT_NOTEBOOK_KEY = 'zelk:notes-default-notebook'
export const SORT_KEY = 'zelk:notes-sort'

/** A key of the signed-in user ("guest" while nobody is signed in), asked at each read and write, so a sign-in or a change of account takes effect at once. */
const scoped = (key: string) => `${key}@${accountUserId() ?? 'guest'}`

/**
 * A preference of the signed-in user; an unscoped value left from before moves
 * to the scoped key. An account without a value of its own starts from a copy
 * of the guest's, which earlier versions kept for every account (custom
 * templates among them), so nothing set before is lost at sign-in.
 */
export function readScoped(key: string): string | null {
  try {
    const own = scoped(key)
    const v = localStorage.getItem(own)
    if (v !== null) return v
    const old = localStorage.getItem(key)
    if (old !== null) {
      localStorage.setItem(own, old)
      localStorage.removeItem(key)
      return old
    }
    const guest = localStorage.getItem(`${key}@guest`)
    if (guest === null) return null
    localStorage.setItem(own, guest)
    return guest
  } catch {
    return null
  }
}

export function writeScoped(key: string, value: string): void {
  try {
    localStorage.setItem(scoped(key), value)
  } catch {
    /* storage unavailable */
  }
}

/** The autosave delay: the application setting when it is a number from 300 to 10000 ms, else 1000 ms. */
export function autosaveInterval(): number {
  try {
    const v: unknown = (JSON.parse(readStored(STORAGE_KEYS.settings) ?? '{}') as Record<string, unknown>).autoSaveInterval
    return typeof v === 'number' && v >= 300 && v <= 10000 ? v : 1000
  } catch {
    return 1000
  }
}
