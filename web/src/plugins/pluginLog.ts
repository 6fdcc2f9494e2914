// A plugin's `ctx.logger` lines: the web view's console (prefixed with the
// plugin id in brackets) and the program's own log file under the plugin's
// id, which is where a release build's lines can be read. A plugin that
// floods its logger loses lines past its share, not the log file its room.
import { errorText, log, LogLevel } from '@/native'
import { windowCounter } from './sandbox/protocol'

export type PluginLogLevel = 'info' | 'warn' | 'error'

/** The longest line a plugin writes to the program's log. */
export const PLUGIN_LOG_LINE = 2000
/** Lines one plugin may write to the program's log per window. */
export const PLUGIN_LOG_LINES = 200
export const PLUGIN_LOG_WINDOW_MS = 10000

const budgets = new Map<string, ReturnType<typeof windowCounter>>()

const LEVELS: Record<PluginLogLevel, number> = { info: LogLevel.Info, warn: LogLevel.Warn, error: LogLevel.Error }

/** Writes one logger line of the plugin to the console and to the program's log. */
export function writePluginLog(pluginId: string, level: PluginLogLevel, message: unknown, error?: unknown): void {
  const text = String(message)
  const prefix = `[${pluginId}] ${text}`
  if (level === 'info') console.info(prefix)
  else if (level === 'warn') console.warn(prefix)
  else console.error(prefix, ...(error === undefined ? [] : [error]))
  let budget = budgets.get(pluginId)
  if (!budget) budgets.set(pluginId, (budget = windowCounter(PLUGIN_LOG_LINES, PLUGIN_LOG_WINDOW_MS)))
  if (!budget.take()) return
  const line = (error === undefined ? text : `${text}: ${errorText(error)}`).slice(0, PLUGIN_LOG_LINE)
  try {
    void log.write(LEVELS[level], line, pluginId).catch(() => {})
  } catch {
    /* the program's log is a second copy: the console line is written */
  }
}
