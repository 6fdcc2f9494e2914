// Commands of the application shell: launch and tray settings, the crash
// marker and desktop notifications.
import type { CommandSpec } from './types'

export interface ShellCommands {
  launch_get_start_hidden: CommandSpec<Record<string, never>, boolean>
  launch_set_start_hidden: CommandSpec<{ value: boolean }>
  set_minimize_to_tray: CommandSpec<{ val: boolean }>
  /** The reminder preferences the native reminder pass works with; the native side normalises them. */
  reminders_set_config: CommandSpec<{ config: { enabled: boolean; eventLeadMinutes: number; taskTime: string; locale: string } }>
  /** The crash report the last run left behind (deleted once handed over), or null. */
  telemetry_take_panic: CommandSpec<Record<string, never>, string | null>
  send_notification: CommandSpec<{ payload: { title: string; body: string } }>
}
