// The interface's language as the desktop program's web view is told it: the
// program keeps it for its next start and gives the web view that language
// as its preferred one, so that date and time inputs follow the interface
// and not the process locale. The page tells it at start and before a
// change of language reloads the page.
import { invoke } from '@/native'
import { currentLanguage, setLanguage, type Language } from '@/i18n'
import { useAppLockStore } from '@/stores/appLock'

export async function tellInterfaceLanguage(lang: Language = currentLanguage.value): Promise<void> {
  try {
    await invoke('set_interface_language', { language: lang })
  } catch {
    // The browser build has no web view to tell: its inputs follow the browser.
  }
}

/** Stores the language, tells the program, then reloads the page in it (an unlocked app stays unlocked). */
export async function changeLanguage(lang: Language): Promise<void> {
  await tellInterfaceLanguage(lang)
  useAppLockStore().carryUnlockAcrossReload()
  setLanguage(lang)
}
