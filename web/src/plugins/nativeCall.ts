// The one road from a plugin context to the native side: the permission check
// that runs before any call, and the call wrapper (log tag "PluginContext")
// over the bridge or the browser mock.
import { invoke, errorText } from '@/native'
import type { CommandName, CommandResult, InvokeArgs, JsonValue } from '@/native/commands'

export type PermissionList = readonly string[] | null | undefined

/** The refusal text of a missing permission. */
export function permissionDeniedText(pluginId: string, permission: string, api: string): string {
  return `[${pluginId}] ⛔ Permission denied: "${permission}" required to call ${api}. Declare it in plugin.json permissions[].`
}

/**
 * Throws (and logs) when the context has a permission list without the
 * permission; no list means every call passes. `api` is the method name
 * without the parentheses ("db.query").
 */
export function requirePermission(pluginId: string, permissions: PermissionList, permission: string, api: string): void {
  if (!permissions || permissions.includes(permission)) return
  const text = permissionDeniedText(pluginId, permission, `${api}()`)
  console.error(text)
  throw new Error(text)
}

/**
 * Whether a script is one ALTER TABLE … ADD [COLUMN] statement and nothing
 * else (comments and one trailing ";" allowed). Only then may a "duplicate
 * column" failure mean the column is simply there already: in a longer
 * script the failure rolled back the statements around it.
 */
export function isSingleAddColumn(sql: string): boolean {
  let body = ''
  for (let i = 0; i < sql.length; i++) {
    const c = sql[i]!
    if (c === '-' && sql[i + 1] === '-') {
      const nl = sql.indexOf('\n', i)
      i = nl < 0 ? sql.length : nl
      body += ' '
      continue
    }
    if (c === '/' && sql[i + 1] === '*') {
      const end = sql.indexOf('*/', i + 2)
      i = end < 0 ? sql.length : end + 1
      body += ' '
      continue
    }
    if (c === "'" || c === '"' || c === '`' || c === '[') {
      const close = c === '[' ? ']' : c
      let j = i + 1
      while (j < sql.length && sql[j] !== close) j++
      body += sql.slice(i, j + 1)
      i = j
      continue
    }
    if (c === ';') {
      if (sql.slice(i + 1).replace(/--[^\n]*|\/\*[\s\S]*?\*\//g, '').trim() !== '') return false
      break
    }
    body += c
  }
  return /^\s*ALTER\s+TABLE\s+\S+\s+ADD\s+(?:COLUMN\s+)?\S/i.test(body)
}

const DUPLICATE_COLUMN = 'duplicate column'

/**
 * Calls a native command for a plugin. A "duplicate column" failure of a
 * lone ADD COLUMN resolves with nothing (migrations may repeat it); every
 * other failure is logged and rethrown as the native text.
 */
export async function pluginInvoke<K extends CommandName>(cmd: K, ...args: InvokeArgs<K>): Promise<CommandResult<K> | undefined> {
  try {
    return await invoke(cmd, ...args)
  } catch (err) {
    const text = errorText(err)
    const raw = (args[0] as { sql?: unknown } | undefined)?.sql
    const sql = typeof raw === 'string' ? raw : null
    if (sql !== null && (cmd === 'db_migrate' || cmd === 'db_execute') && text.toLowerCase().includes(DUPLICATE_COLUMN) && isSingleAddColumn(sql)) {
      return undefined
    }
    console.error(`[PluginContext] invoke('${cmd}') failed:`, text)
    throw err
  }
}

/** The rows of a query on one plugin's tables (named bare, confined to its namespace by the native side). */
export async function pluginRows<T = Record<string, unknown>>(pluginId: string, sql: string, params: unknown[] = []): Promise<T[]> {
  const rows: unknown = await pluginInvoke('db_query', { pluginId, sql, params: params as JsonValue[] })
  return Array.isArray(rows) ? (rows as T[]) : []
}
