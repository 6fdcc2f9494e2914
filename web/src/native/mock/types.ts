// Types of the browser mock's command table, typed from the command map: the
// table must answer every command of the map, each with the map's answer.
import type { CommandArgs, CommandName, CommandResult } from '../commands'
import type { MockDatabases } from './sqlite'

/**
 * The arguments as the mock receives them: the command's keys, each of any
 * value, since a caller outside the type check may send anything and the mock
 * checks its inputs as the native side does.
 */
export type Received<A> = { readonly [P in keyof A]?: unknown }

export type Handler<K extends CommandName> = (
  a: Received<CommandArgs<K>>,
  dbs: MockDatabases,
) => CommandResult<K> | Promise<CommandResult<K>>

/** Handlers of some commands; a module of the mock types its table with it (`satisfies MockHandlers<…>`). */
export type MockHandlers<K extends CommandName = CommandName> = { [P in K]: Handler<P> }

/** One answer for every command of the map. */
export type MockTable = MockHandlers

export type AnyHandler = (a: Record<string, unknown>, dbs: MockDatabases) => unknown
