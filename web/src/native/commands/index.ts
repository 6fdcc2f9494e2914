// The command map: every command the native side answers, with its argument
// object and its answer. `invoke` and the browser mock's table are typed from
// it, so a call with a wrong name or argument, or a command the mock does not
// answer, fails the type check.
//
// Adding commands:
// - a command of an existing area: add its entry to that area's interface
//   (shell.ts, database.ts, keys.ts, files.ts, vault.ts, pluginPlatform.ts, network.ts,
//   framework.ts, contentIndex.ts);
// - a new area: a new file here exporting `interface <Area>Commands`, and one
//   more name in the `extends` list below;
// - then give the browser mock its answer (web/src/native/mock/), or list the
//   name among the mock's commands that a browser cannot run.
// Each entry is `name: CommandSpec<Args, Result>`; `CommandSpec` alone means
// no arguments and a null answer.
import type { ContentIndexCommands } from './contentIndex'
import type { DatabaseCommands } from './database'
import type { FileCommands } from './files'
import type { FrameworkCommands } from './framework'
import type { KeyCommands } from './keys'
import type { NetworkCommands } from './network'
import type { PluginPlatformCommands } from './pluginPlatform'
import type { ShellCommands } from './shell'
import type { VaultCommands } from './vault'

export interface Commands
  extends ShellCommands,
    DatabaseCommands,
    KeyCommands,
    FileCommands,
    PluginPlatformCommands,
    NetworkCommands,
    VaultCommands,
    FrameworkCommands,
    ContentIndexCommands {}

export type CommandName = keyof Commands
export type CommandArgs<K extends CommandName> = Commands[K]['args']
export type CommandResult<K extends CommandName> = Commands[K]['result']

/** The argument list after the name: optional when the command needs no argument. */
export type InvokeArgs<K extends CommandName> = Record<never, never> extends CommandArgs<K>
  ? [args?: CommandArgs<K>]
  : [args: CommandArgs<K>]

export type * from './types'
export type * from './shell'
export type * from './database'
export type * from './keys'
export type * from './files'
export type * from './pluginPlatform'
export type * from './network'
export type * from './vault'
export type * from './framework'
export type * from './contentIndex'
