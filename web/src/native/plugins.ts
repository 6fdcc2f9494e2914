// Wrappers of the framework plugins the interface uses, one namespace per
// plugin. Each is a thin call of "plugin:<name>|<command>" with the argument
// object the native side reads.
import { invoke, listen, emit, type UnlistenFn, type EventHandler } from './bridge'
import type { OpenDialogOptions, SaveDialogOptions } from './commands'
import type { NativeEventName } from './events'

export type { DirEntry, DialogFilter, OpenDialogOptions, SaveDialogOptions, PermissionState } from './commands'

export const event = {
  listen,
  emit,
  once<E extends NativeEventName>(name: E, handler: EventHandler<E>): Promise<UnlistenFn> {
    let un: UnlistenFn | null = null
    const p = listen(name, (e) => {
      un?.()
      handler(e)
    })
    return p.then((u) => (un = u))
  },
}

export const app = {
  getVersion: () => invoke('plugin:app|version'),
  getName: () => invoke('plugin:app|name'),
  getIdentifier: () => invoke('plugin:app|identifier'),
  getFrameworkVersion: () => invoke('plugin:app|framework_version'),
}

/** Folder codes of `resolve_directory`. */
export const BaseDirectory = { AppCache: 16 } as const

export const path = {
  appCacheDir: () => invoke('plugin:path|resolve_directory', { directory: BaseDirectory.AppCache }),
  join: (...paths: string[]) => invoke('plugin:path|join', { paths }),
}

function toBytes(data: Uint8Array | ArrayBuffer): number[] {
  return Array.from(data instanceof Uint8Array ? data : new Uint8Array(data))
}

export const fs = {
  exists: (p: string) => invoke('plugin:fs|exists', { path: p }),
  mkdir: (p: string, recursive = true) => invoke('plugin:fs|mkdir', { path: p, options: { recursive } }),
  remove: (p: string, recursive = false) => invoke('plugin:fs|remove', { path: p, options: { recursive } }),
  readDir: (p: string) => invoke('plugin:fs|read_dir', { path: p }),
  readTextFile: (p: string) => invoke('plugin:fs|read_text_file', { path: p }),
  readFile: async (p: string) => new Uint8Array(await invoke('plugin:fs|read_file', { path: p })),
  writeTextFile: (p: string, data: string) => invoke('plugin:fs|write_text_file', { path: p, data }),
  writeFile: (p: string, data: Uint8Array | ArrayBuffer) =>
    invoke('plugin:fs|write_file', { path: p, data: toBytes(data) }),
}

export interface AskOptions {
  title?: string
  kind?: 'info' | 'warning' | 'error'
  okLabel?: string
  cancelLabel?: string
}

export const dialog = {
  open: (options: OpenDialogOptions = {}) => invoke('plugin:dialog|open', { options }),
  save: (options: SaveDialogOptions = {}) => invoke('plugin:dialog|save', { options }),
  ask: (message: string, o: AskOptions = {}) =>
    invoke('plugin:dialog|ask', {
      message,
      title: o.title ?? null,
      kind: o.kind ?? 'info',
      okButtonLabel: o.okLabel ?? null,
      cancelButtonLabel: o.cancelLabel ?? null,
    }),
}

export const opener = {
  openUrl: (url: string) => invoke('plugin:opener|open_url', { url }),
  revealItemInDir: (p: string) => invoke('plugin:opener|reveal_item_in_dir', { path: p }),
}

/** Event the native side raises for each deep link handed to the running instance. */
export const DEEP_LINK_EVENT = 'deep-link://new-url' satisfies NativeEventName

export const deepLink = {
  getCurrent: () => invoke('plugin:deep-link|get_current'),
  onOpenUrl: (handler: (urls: string[]) => void) =>
    listen(DEEP_LINK_EVENT, (e) => handler(Array.isArray(e.payload) ? e.payload : [])),
}

export const notification = {
  isPermissionGranted: () => invoke('plugin:notification|is_permission_granted'),
  requestPermission: () => invoke('plugin:notification|request_permission'),
}

export const autostart = {
  enable: () => invoke('plugin:autostart|enable'),
  disable: () => invoke('plugin:autostart|disable'),
  isEnabled: () => invoke('plugin:autostart|is_enabled'),
}

export const process = {
  restart: () => invoke('plugin:process|restart'),
  exit: (code = 0) => invoke('plugin:process|exit', { code }),
}

export const updater = {
  check: (headers: Record<string, string>) => invoke('plugin:updater|check', { headers }),
  downloadAndInstall: (rid: number) => invoke('plugin:updater|download_and_install', { rid }),
}

export const webview = {
  setZoom: (value: number) => invoke('plugin:webview|set_webview_zoom', { label: 'main', value }),
}

export type WindowTheme = 'light' | 'dark' | null

export const windowTheme = {
  /** `null` follows the system. */
  setTheme: (value: WindowTheme) => invoke('plugin:window|set_theme', { label: 'main', value }),
  theme: () => invoke('plugin:window|theme', { label: 'main' }),
}

/** Levels of the framework's log command. */
export const LogLevel = { Trace: 1, Debug: 2, Info: 3, Warn: 4, Error: 5 } as const

export const log = {
  write: (level: number, message: string, location?: string) =>
    invoke('plugin:log|log', { level, message, location: location ?? null }),
}
