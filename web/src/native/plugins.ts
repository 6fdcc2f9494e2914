// Wrappers of the framework plugins the interface uses, one namespace per
// plugin. Each is a thin call of "plugin:<name>|<command>" with the argument
// object the native side reads.
import { invoke, listen, emit, type UnlistenFn, type EventHandler } from './bridge'

export const event = {
  listen,
  emit,
  once<T>(name: string, handler: EventHandler<T>): Promise<UnlistenFn> {
    let un: UnlistenFn | null = null
    const p = listen<T>(name, (e) => {
      un?.()
      handler(e)
    })
    return p.then((u) => (un = u))
  },
}

export const app = {
  getVersion: () => invoke<string>('plugin:app|version'),
  getName: () => invoke<string>('plugin:app|name'),
  getIdentifier: () => invoke<string>('plugin:app|identifier'),
  getFrameworkVersion: () => invoke<string>('plugin:app|framework_version'),
}

/** Folder codes of `resolve_directory`. */
export const BaseDirectory = { AppCache: 16 } as const

export const path = {
  appCacheDir: () => invoke<string>('plugin:path|resolve_directory', { directory: BaseDirectory.AppCache }),
  join: (...paths: string[]) => invoke<string>('plugin:path|join', { paths }),
}

export interface DirEntry {
  name: string
  isDirectory: boolean
  isFile: boolean
  isSymlink: boolean
}

function toBytes(data: Uint8Array | ArrayBuffer): number[] {
  return Array.from(data instanceof Uint8Array ? data : new Uint8Array(data))
}

export const fs = {
  exists: (p: string) => invoke<boolean>('plugin:fs|exists', { path: p }),
  mkdir: (p: string, recursive = true) => invoke<null>('plugin:fs|mkdir', { path: p, options: { recursive } }),
  remove: (p: string, recursive = false) => invoke<null>('plugin:fs|remove', { path: p, options: { recursive } }),
  readDir: (p: string) => invoke<DirEntry[]>('plugin:fs|read_dir', { path: p }),
  readTextFile: (p: string) => invoke<string>('plugin:fs|read_text_file', { path: p }),
  readFile: async (p: string) => new Uint8Array(await invoke<ArrayBuffer>('plugin:fs|read_file', { path: p })),
  writeTextFile: (p: string, data: string) => invoke<null>('plugin:fs|write_text_file', { path: p, data }),
  writeFile: (p: string, data: Uint8Array | ArrayBuffer) =>
    invoke<null>('plugin:fs|write_file', { path: p, data: toBytes(data) }),
}

export interface DialogFilter {
  name: string
  extensions: string[]
}
export interface OpenDialogOptions {
  title?: string
  defaultPath?: string
  filters?: DialogFilter[]
  multiple?: boolean
  directory?: boolean
  recursive?: boolean
}
export interface SaveDialogOptions {
  title?: string
  defaultPath?: string
  filters?: DialogFilter[]
}
export interface AskOptions {
  title?: string
  kind?: 'info' | 'warning' | 'error'
  okLabel?: string
  cancelLabel?: string
}

export const dialog = {
  open: (options: OpenDialogOptions = {}) => invoke<string | string[] | null>('plugin:dialog|open', { options }),
  save: (options: SaveDialogOptions = {}) => invoke<string | null>('plugin:dialog|save', { options }),
  ask: (message: string, o: AskOptions = {}) =>
    invoke<boolean>('plugin:dialog|ask', {
      message,
      title: o.title ?? null,
      kind: o.kind ?? 'info',
      okButtonLabel: o.okLabel ?? null,
      cancelButtonLabel: o.cancelLabel ?? null,
    }),
}

export const opener = {
  openUrl: (url: string) => invoke<null>('plugin:opener|open_url', { url }),
  revealItemInDir: (p: string) => invoke<null>('plugin:opener|reveal_item_in_dir', { path: p }),
}

/** Event the native side raises for each deep link handed to the running instance. */
export const DEEP_LINK_EVENT = 'deep-link://new-url'

export const deepLink = {
  getCurrent: () => invoke<string[] | null>('plugin:deep-link|get_current'),
  onOpenUrl: (handler: (urls: string[]) => void) =>
    listen<string[]>(DEEP_LINK_EVENT, (e) => handler(Array.isArray(e.payload) ? e.payload : [])),
}

export type PermissionState = 'granted' | 'denied' | 'default' | 'prompt'

export const notification = {
  isPermissionGranted: () => invoke<boolean | null>('plugin:notification|is_permission_granted'),
  requestPermission: () => invoke<PermissionState>('plugin:notification|request_permission'),
}

export const autostart = {
  enable: () => invoke<null>('plugin:autostart|enable'),
  disable: () => invoke<null>('plugin:autostart|disable'),
  isEnabled: () => invoke<boolean>('plugin:autostart|is_enabled'),
}

export const process = {
  restart: () => invoke<never>('plugin:process|restart'),
  exit: (code = 0) => invoke<never>('plugin:process|exit', { code }),
}

export const webview = {
  setZoom: (value: number) => invoke<null>('plugin:webview|set_webview_zoom', { label: 'main', value }),
}

export type WindowTheme = 'light' | 'dark' | null

export const windowTheme = {
  /** `null` follows the system. */
  setTheme: (value: WindowTheme) => invoke<null>('plugin:window|set_theme', { label: 'main', value }),
  theme: () => invoke<'light' | 'dark'>('plugin:window|theme', { label: 'main' }),
}

/** Levels of the framework's log command. */
export const LogLevel = { Trace: 1, Debug: 2, Info: 3, Warn: 4, Error: 5 } as const

export const log = {
  write: (level: number, message: string, location?: string) =>
    invoke<null>('plugin:log|log', { level, message, location: location ?? null }),
}
