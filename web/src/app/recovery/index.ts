// The recovery screen's start. Before the workspace opens, the page asks
// whether the native start found zelk.db unusable (damaged, lost, or not
// usable now); if so, the recovery screen is mounted instead of the
// workspace and the start goes no further. The screen reloads the page once
// the user's choice has opened a database.
import { createApp } from 'vue'
import { can, invoke } from '@/native'
import type { DatabaseRecoveryState } from '@/native/commands'
import { loadSettings } from '@/stores/appSettings'

/** The native start's problem with the database; null when the workspace can open. */
export async function recoveryState(): Promise<DatabaseRecoveryState | null> {
  if (!can('desktopApp')) return null
  try {
    return await invoke('db_recovery_status')
  } catch {
    // A program that cannot answer this opens as it always did.
    return null
  }
}

/** The stored theme, as the settings store would apply it (the store itself starts with the workspace). */
function applyStoredTheme(): void {
  const theme = loadSettings().theme
  const prefersDark = typeof window.matchMedia === 'function' && window.matchMedia('(prefers-color-scheme: dark)').matches
  document.documentElement.classList.toggle('dark', theme === 'dark' || (theme === 'auto' && prefersDark))
}

/** Mounts the recovery screen into `selector` when it is needed; answers whether it was. */
export async function mountRecoveryIfNeeded(selector: string): Promise<boolean> {
  const state = await recoveryState()
  if (!state) return false
  applyStoredTheme()
  const { default: RecoveryView } = await import('./RecoveryView.vue')
  createApp(RecoveryView, { initial: state }).mount(selector)
  return true
}
