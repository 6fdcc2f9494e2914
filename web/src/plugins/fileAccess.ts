// The `files` group of a plugin context: the user's own files and folders,
// only those handed to this plugin (picked in a dialog or confirmed on
// request). The list kept here refuses calls outside it before they reach the
// native side, which checks every path again: against the program's grants,
// and against this list once more (`within`), by the canonical path, so a
// link inside a given folder never reaches what the program was granted for
// another use.
import { errorText, opener } from '@/native'
import { pluginInvoke, requirePermission, type PermissionList } from './nativeCall'
import type { CommandName, InvokeArgs } from '@/native/commands'

export interface FileGrant {
  path: string
  dir: boolean
  write: boolean
}

export const MAX_GRANTS = 500
export const grantsKey = (pluginId: string): string => `zelk:plugin-file-grants:${pluginId}`

export function readGrants(pluginId: string): FileGrant[] {
  try {
    const v: unknown = JSON.parse(localStorage.getItem(grantsKey(pluginId)) ?? '[]')
    if (!Array.isArray(v)) return []
    return v
      .filter((e): e is Record<string, unknown> => typeof e === 'object' && e !== null && typeof (e as { path?: unknown }).path === 'string')
      .map((e) => ({ path: e.path as string, dir: Boolean(e.dir), write: Boolean(e.write) }))
  } catch {
    return []
  }
}

function saveGrants(pluginId: string, list: FileGrant[]): void {
  try {
    localStorage.setItem(grantsKey(pluginId), JSON.stringify(list))
  } catch {
    /* a full storage keeps the previous list */
  }
}

/** Forgets every file and folder handed to the plugin. */
export function forgetGrants(pluginId: string): void {
  try {
    localStorage.removeItem(grantsKey(pluginId))
  } catch {
    /* nothing stored */
  }
}

export function addGrant(pluginId: string, grant: FileGrant): void {
  const list = readGrants(pluginId).filter((g) => g.path !== grant.path)
  list.push(grant)
  saveGrants(pluginId, list.slice(-MAX_GRANTS))
}

/** Back-slashes become "/", trailing "/" go. */
export const normalisePath = (p: string): string => p.replace(/\\/g, '/').replace(/\/+$/, '')

/** Whether the list lets a call read (or write) the path. */
export function grantAllows(list: FileGrant[], path: string, write: boolean): boolean {
  const p = normalisePath(path)
  if (p === '' || p.split('/').includes('..')) return false
  return list.some((g) => {
    if (write && !g.write) return false
    const gp = normalisePath(g.path)
    return gp === p || (g.dir && p.startsWith(`${gp}/`))
  })
}

export interface PickOptions {
  multiple?: boolean
  directory?: boolean
  write?: boolean
  title?: unknown
  extensions?: unknown[]
}

/** Extensions made filter-ready: text, no leading ".", lower case, 1–10 letters or digits. */
export function pickExtensions(list: unknown[] | undefined): string[] {
  return (list ?? []).map((e) => String(e).replace(/^\./, '').toLowerCase()).filter((e) => /^[a-z0-9]{1,10}$/.test(e))
}

export function createFilesGroup(pluginId: string, permissions: PermissionList) {
  const canWrite = !permissions || permissions.includes('fs:write')
  const need = (perm: 'fs:read' | 'fs:write', api: string) => requirePermission(pluginId, permissions, perm, `files.${api}`)

  function check(path: string, write: boolean): void {
    if (!grantAllows(readGrants(pluginId), path, write)) throw new Error(`${write ? 'path_not_writable' : 'path_not_granted'}:${path}`)
  }

  /** Native "path_not_granted:" answers name the path this call was given. */
  async function call<K extends CommandName>(cmd: K, args: InvokeArgs<K>[0], path: string) {
    try {
      return await pluginInvoke(cmd, ...([args] as InvokeArgs<K>))
    } catch (err) {
      if (errorText(err).startsWith('path_not_granted:')) throw new Error(`path_not_granted:${path}`)
      throw err
    }
  }

  const guarded = <A extends unknown[], R>(perm: 'fs:read' | 'fs:write', api: string, write: boolean, fn: (path: string, ...rest: A) => Promise<R>) =>
    async (path: string, ...rest: A): Promise<R> => {
      need(perm, api)
      check(path, write)
      return fn(path, ...rest)
    }

  /** The list as the native side's scope of one call: for a write, only the writable entries. */
  const within = (write: boolean) => readGrants(pluginId).filter((g) => !write || g.write).map((g) => ({ path: g.path, dir: g.dir }))

  const readBytes = async (path: string) =>
    new Uint8Array((await call('read_native_file_preview', { path, within: within(false) }, path)) ?? new ArrayBuffer(0))

  return {
    async pick(options: PickOptions = {}): Promise<string[]> {
      need('fs:read', 'pick')
      const ext = pickExtensions(options.extensions)
      const args: { multiple: boolean; directory: boolean; filters: { name: string; extensions: string[] }[]; title?: string } = {
        multiple: Boolean(options.multiple),
        directory: Boolean(options.directory),
        filters: ext.length > 0 ? [{ name: ext.join(', ').toUpperCase(), extensions: ext }] : [],
      }
      if (typeof options.title === 'string') args.title = options.title.slice(0, 120)
      const picked = (await call('pick_and_grant', args, '')) ?? []
      const dir = Boolean(options.directory)
      const write = Boolean(options.write) && dir && canWrite
      for (const p of picked) addGrant(pluginId, { path: p, dir, write })
      return picked
    },
    async requestAccess(path: string, reason?: unknown): Promise<boolean> {
      need('fs:read', 'requestAccess')
      const args: { pluginId: string; path: string; reason?: string } = { pluginId, path }
      if (typeof reason === 'string') args.reason = reason.slice(0, 200)
      const ok = (await call('request_plugin_path_grant', args, path)) === true
      if (ok) addGrant(pluginId, { path, dir: true, write: false })
      return ok
    },
    async granted(): Promise<FileGrant[]> {
      need('fs:read', 'granted')
      return readGrants(pluginId)
    },
    async forget(path: string): Promise<void> {
      need('fs:read', 'forget')
      const p = normalisePath(path)
      saveGrants(pluginId, readGrants(pluginId).filter((g) => normalisePath(g.path) !== p))
    },
    list: guarded('fs:read', 'list', false, async (path) => (await call('list_granted_dir', { path, within: within(false) }, path)) ?? []),
    read: guarded('fs:read', 'read', false, readBytes),
    readText: guarded('fs:read', 'readText', false, async (path) => new TextDecoder().decode(await readBytes(path))),
    writeText: guarded('fs:write', 'writeText', true, (path, content: string) =>
      call('write_granted_text_file', { path, content: String(content), within: within(true) }, path),
    ),
    mkdir: guarded('fs:write', 'mkdir', true, (path) => call('mkdir_granted', { path, within: within(true) }, path)),
    reveal: guarded('fs:read', 'reveal', false, async (path) => {
      await opener.revealItemInDir(path)
    }),
    listArchive: guarded('fs:read', 'listArchive', false, async (path) => (await call('archive_list', { path, within: within(false) }, path)) ?? []),
    readArchiveEntry: guarded('fs:read', 'readArchiveEntry', false, async (path, entry: string) =>
      new Uint8Array((await call('archive_read_entry', { path, entry: String(entry), within: within(false) }, path)) ?? new ArrayBuffer(0)),
    ),
  }
}

export type FilesGroup = ReturnType<typeof createFilesGroup>
