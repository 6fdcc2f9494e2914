// Commands of the application shell: launch and tray settings, the crash
// marker and desktop notifications.
import type { CommandSpec } from './types'

export interface ReminderConfig {
  enabled: boolean
  eventLeadMinutes: number
  /** "HH:MM". */
  taskTime: string
  locale: string
}

export interface ShellCommands {
  launch_get_start_hidden: CommandSpec<Record<string, never>, boolean>
  launch_set_start_hidden: CommandSpec<{ value: boolean }>
  set_minimize_to_tray: CommandSpec<{ val: boolean }>
  /** The interface's language ("vi" or "en"): the web view's preferred language, now and at the next start. */
  set_interface_language: CommandSpec<{ language: string }>
  /** The reminder preferences the native reminder pass works with; the native side normalises them. */
  reminders_set_config: CommandSpec<{ config: ReminderConfig }>
  /** The reminder preferences as the native side keeps them (its defaults before any were set). */
  reminders_get_config: CommandSpec<Record<string, never>, ReminderConfig>
  /** The lock screen is up (or gone): while it is, reminders on the desktop name no item. */
  reminders_set_locked: CommandSpec<{ locked: boolean }>
  /** A sample notification; only debug builds show one, the others refuse. */
  test_notification: CommandSpec<Record<string, never>>
  /** The crash report the last run left behind (deleted once handed over), or null. */
  telemetry_take_panic: CommandSpec<Record<string, never>, string | null>
  send_notification: CommandSpec<{ payload: { title: string; body: string } }>
}
