// Commands of the framework's plugins ("plugin:<name>|<command>"): app
// information, events, paths, app-cache files, dialogs, opener, deep links,
// notifications, autostart, process, web view, window and log.
import type { CommandSpec, JsonValue, NoArgs } from './types'

export interface DirEntry {
  name: string
  isDirectory: boolean
  isFile: boolean
  isSymlink: boolean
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

export interface MessageDialogArgs {
  message: string
  title?: string | null
  kind?: 'info' | 'warning' | 'error'
  okButtonLabel?: string | null
  cancelButtonLabel?: string | null
}

export type PermissionState = 'granted' | 'denied' | 'default' | 'prompt'

interface PathArg {
  path: string
}
interface FsOptions {
  options?: { recursive?: boolean; baseDir?: number }
}

/** A newer release the updater's check found (held natively under `rid`). */
export interface UpdateFound {
  rid: number
  currentVersion: string
  version: string
  date: string | null
  body: string | null
  rawJson: JsonValue
}

export interface FrameworkCommands {
  'plugin:app|version': CommandSpec<NoArgs, string>
  'plugin:app|name': CommandSpec<NoArgs, string>
  'plugin:app|identifier': CommandSpec<NoArgs, string>
  'plugin:app|framework_version': CommandSpec<NoArgs, string>
  'plugin:app|bundle_type': CommandSpec<NoArgs, string | null>

  'plugin:event|emit': CommandSpec<{ event: string; payload: unknown }>
  'plugin:event|emit_to': CommandSpec<{ target?: JsonValue; event: string; payload: unknown }>
  /** Answers the listener's id. */
  'plugin:event|listen': CommandSpec<{ event: string; target?: JsonValue; handler?: number }, number>
  'plugin:event|unlisten': CommandSpec<{ event?: string; eventId?: number }>

  /** `directory` is a folder code (16: the app cache); `path` a sub-path below it. */
  'plugin:path|resolve_directory': CommandSpec<{ directory: number; path?: string | null }, string>
  'plugin:path|join': CommandSpec<{ paths: string[] }, string>
  'plugin:path|normalize': CommandSpec<PathArg, string>
  'plugin:path|basename': CommandSpec<PathArg, string>
  'plugin:path|dirname': CommandSpec<PathArg, string>
  'plugin:path|extname': CommandSpec<PathArg, string>
  'plugin:path|is_absolute': CommandSpec<PathArg, boolean>

  'plugin:fs|exists': CommandSpec<PathArg & FsOptions, boolean>
  'plugin:fs|mkdir': CommandSpec<PathArg & FsOptions>
  'plugin:fs|remove': CommandSpec<PathArg & FsOptions>
  'plugin:fs|read_dir': CommandSpec<PathArg & FsOptions, DirEntry[]>
  'plugin:fs|read_text_file': CommandSpec<PathArg & FsOptions, string>
  'plugin:fs|read_file': CommandSpec<PathArg & FsOptions, ArrayBuffer>
  'plugin:fs|write_text_file': CommandSpec<PathArg & FsOptions & { data: string }>
  'plugin:fs|write_file': CommandSpec<PathArg & FsOptions & { data: number[] }>

  'plugin:dialog|open': CommandSpec<{ options?: OpenDialogOptions }, string | string[] | null>
  'plugin:dialog|save': CommandSpec<{ options?: SaveDialogOptions }, string | null>
  'plugin:dialog|ask': CommandSpec<MessageDialogArgs, boolean>
  'plugin:dialog|confirm': CommandSpec<MessageDialogArgs, boolean>
  'plugin:dialog|message': CommandSpec<MessageDialogArgs, boolean>

  'plugin:opener|open_url': CommandSpec<{ url: string }>
  'plugin:opener|reveal_item_in_dir': CommandSpec<PathArg>

  'plugin:deep-link|get_current': CommandSpec<NoArgs, string[] | null>

  'plugin:notification|is_permission_granted': CommandSpec<NoArgs, boolean | null>
  'plugin:notification|request_permission': CommandSpec<NoArgs, PermissionState>
  'plugin:notification|permission_state': CommandSpec<NoArgs, PermissionState>

  'plugin:autostart|enable': CommandSpec
  'plugin:autostart|disable': CommandSpec
  'plugin:autostart|is_enabled': CommandSpec<NoArgs, boolean>

  /** Ends the program: the call is not answered. */
  'plugin:process|exit': CommandSpec<{ code?: number }>
  'plugin:process|restart': CommandSpec

  /** Null: no newer version. `headers` go with the release-information request. */
  'plugin:updater|check': CommandSpec<{ headers?: Record<string, string>; timeout?: number }, UpdateFound | null>
  /** Downloads, verifies and installs the checked update; progress arrives as "updater://download" events. */
  'plugin:updater|download_and_install': CommandSpec<{ rid: number }>

  'plugin:webview|set_webview_zoom': CommandSpec<{ label: string; value: number }>
  /** `value` null follows the system. */
  'plugin:window|set_theme': CommandSpec<{ label?: string; value: 'light' | 'dark' | null }>
  'plugin:window|theme': CommandSpec<{ label?: string }, 'light' | 'dark'>

  'plugin:log|log': CommandSpec<{ level: number; message: string; location?: string | null }>
}
