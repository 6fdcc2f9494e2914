// Building blocks of the command map: one entry per command, naming the
// argument object the native side reads and the value it answers.

/** A value that survives JSON: what command arguments and answers are made of. */
export type JsonValue = string | number | boolean | null | JsonValue[] | { [key: string]: JsonValue }

/** The argument object of a command that reads none. */
export type NoArgs = Record<string, never>

/** One command: its argument object and its answer. */
export interface CommandSpec<A extends object = NoArgs, R = null> {
  args: A
  result: R
}

/** One row of a plugin-scoped query: column name → null, number or text (BLOBs as hex). */
export type DbRow = Record<string, unknown>
