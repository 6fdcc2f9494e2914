// Checked by the type check only (never run): calls the command map must
// refuse. Each line below must stay a type error, or the check fails.
import { invoke } from '@/native'
import type { CommandName } from '@/native/commands'
import type { MockCommandName } from '@/native/mock/index'

export async function refusedCalls(): Promise<void> {
  // @ts-expect-error a command the map does not have
  await invoke('no_such_command')
  // @ts-expect-error a required argument missing
  await invoke('db_query', { pluginId: 'com.zelk.notes', sql: 'SELECT 1' })
  // @ts-expect-error an argument of the wrong type
  await invoke('set_minimize_to_tray', { val: 'yes' })
  // @ts-expect-error a command with arguments called without them
  await invoke('app_meta_get')
  // @ts-expect-error the answer read as the wrong type
  const version: number = await invoke('plugin:app|version')
  void version
}

export async function acceptedCalls(): Promise<string | null> {
  await invoke('plugin:autostart|enable')
  await invoke('db_fts_search', { pluginId: 'p.q', table: 't', ftsFields: ['x'], returnFields: ['x'], query: 'q' })
  return invoke('app_meta_get', { scope: 'sync', key: 'paused' })
}

// The mock answers exactly the commands of the map: none of its own besides.
export const mockHasNoCommandOfItsOwn: [Exclude<MockCommandName, CommandName>] extends [never] ? true : false = true
