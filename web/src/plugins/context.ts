// The plugin context: the one object through which a plugin — built-in
// feature or installed package — reaches the system. Each group checks the
// plugin's declared permissions first, then calls a native command (through
// `pluginInvoke`), an interface service or local storage.
import { t, currentLanguage } from '@/i18n'
import { can, dialog, errorText, fs as nativeFs, opener } from '@/native'
import { useEventBus } from '@/services/eventBus'
import { confirmDialog, type ConfirmOptions } from '@/services/confirm'
import { useShellRegistryStore, type Command, type SearchResult, type SettingsPage, type SidebarItem } from '@/stores/shellRegistry'
import { useNotificationStore, type NotificationAction } from '@/stores/notifications'
import { isSyncRelevantWrite, notifyLocalChange, writeTarget } from '@/services/sync/changeTracking'
import { unregisterLinkTypesOf } from '@/services/links/linkTypes'
import { pluginInvoke, pluginRows, requirePermission, type PermissionList } from './nativeCall'
import { createFilesGroup } from './fileAccess'
import { createLibraryGroup } from './fileLibrary'
import { createAppleNotesGroup } from './appleNotesGroup'
import { createLinksGroup } from './linksGroup'
import { createExtensionGroups, removeContributionsOf } from './extensions/groups'
import { importNotes } from './extensions/notesImport'
import { peekPluginSetting, readPluginSetting, usePluginSettingsForm, validateSetting, writePluginSetting, type SettingsFormOptions } from './settings'
import { pluginConfirm } from './dialogs'
import { hasLocalCopy, settingKey, storageKey, writePluginKey } from './pluginKeys'
import { writePluginLog } from './pluginLog'
import { runMigrations, type Migration, type MigrationOptions, type MigrationResult } from './schemaMigrations'
import { pluginHost } from './host'
import { usePluginStore } from '@/plugins/registry/store'
import { useAppSettingsStore } from '@/stores/appSettings'
import type { SettingsSchema } from './manifest'
import type { JsonValue } from '@/native/commands'
import { plainText } from '@/services/text'
import { fireAutomation, type AutomationVariables } from '@/services/automation'

/** Event names an installed plugin may not emit bare: they steer the shell. */
export const RESERVED_EVENT_PREFIXES = ['zelk:', 'plugin:'] as const
/** Exact names the shell listens to on the event bus (beyond the prefixes). */
export const SHELL_EVENT_NAMES: Set<string> = new Set(['zelk:navigate'])

export function isReservedEventName(name: string): boolean {
  return RESERVED_EVENT_PREFIXES.some((p) => name.startsWith(p)) || SHELL_EVENT_NAMES.has(name)
}

const pluginListing = () => usePluginStore().plugins

export const DOWNLOAD_NAME_MAX = 120
export const COPY_MAX_CHARS = 1048576

/** The file name a download is saved under: the last path segment, unsafe characters as "_", at most 120. */
export function downloadName(name: string): string {
  const last = String(name).split(/[/\\]/).pop() ?? ''
  const clean = last.replace(/[\x00-\x1f\x7f<>:"|?*]/g, '_').slice(0, DOWNLOAD_NAME_MAX)
  return clean === '' ? 'download' : clean
}

const MIME = /^[\w.+-]+\/[\w.+-]+(;.*)?$/

/** Every "{{ name }}" of the text (blanks inside the braces allowed) replaced by its value. */
export function fillVariables(text: string, variables: Record<string, unknown> | undefined): string {
  let out = text
  for (const [name, value] of Object.entries(variables ?? {})) {
    const pattern = new RegExp(`\\{\\{\\s*${name.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}\\s*\\}\\}`, 'g')
    out = out.replace(pattern, () => String(value))
  }
  return out
}

function generateId(): string {
  if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID()
  return `${Date.now()}-${Math.random().toString(36).slice(2)}`
}

function localGet(k: string): string | null {
  try {
    return localStorage.getItem(k)
  } catch {
    return null
  }
}

async function copyToClipboard(text: string): Promise<void> {
  const s = text.slice(0, COPY_MAX_CHARS)
  try {
    await navigator.clipboard.writeText(s)
    return
  } catch {
    /* fall back to a hidden text area */
  }
  const ta = document.createElement('textarea')
  ta.value = s
  ta.setAttribute('readonly', '')
  ta.style.position = 'fixed'
  ta.style.opacity = '0'
  document.body.appendChild(ta)
  ta.select()
  try {
    document.execCommand('copy')
  } finally {
    ta.remove()
  }
}

async function download(name: string, bytes: Uint8Array | ArrayBuffer, mime: string): Promise<void> {
  const file = downloadName(name)
  const data = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes)
  if (can('fileDialogs')) {
    const dot = file.lastIndexOf('.')
    const ext = dot > 0 ? file.slice(dot + 1) : ''
    const target = await dialog.save({ defaultPath: file, filters: ext ? [{ name: ext.toUpperCase(), extensions: [ext] }] : [] })
    if (!target) return
    await nativeFs.writeFile(target, data)
    return
  }
  const blob = new Blob([data as BlobPart], { type: MIME.test(mime) ? mime : 'application/octet-stream' })
  const url = URL.createObjectURL(blob)
  const a = document.createElement('a')
  a.href = url
  a.download = file
  a.click()
  setTimeout(() => URL.revokeObjectURL(url), 30000)
}

export interface PluginNotice {
  type?: string
  title: string
  message?: string
  icon?: string
  action?: NotificationAction
  /** false keeps the notice inside the interface (no desktop notification). */
  native?: boolean
}

export interface PluginSearchProvider {
  label: string
  icon?: string
  query: (q: string) => Promise<SearchResult[]>
}

export interface HealthRecord {
  status: string
  message?: string
  updatedAt?: number
}

/**
 * Creates the context of one plugin. No permission list means no permission
 * checks (built-in plugins and the interface's own modules); an installed
 * plugin gets its bundle's list.
 *
 * This is the single seam feature code uses: a built-in feature's index.ts
 * registers its sidebar items, commands, settings pages, search provider and
 * link types through `ui`, `search` and `links`, and keeps its data through
 * `db` (tables named bare, confined to the plugin's namespace by the native
 * side), `settings` and `storage`. Nothing else of the interface is reached
 * directly by plugin code.
 */
export function createPluginContext(pluginId: string, version: string, settingsSchema?: SettingsSchema | null, permissions?: PermissionList) {
  const perms: PermissionList = permissions ? [...permissions] : permissions
  const need = (perm: string, api: string) => requirePermission(pluginId, perms, perm, api)
  const ui = useShellRegistryStore()
  const bus = useEventBus()
  const host = pluginHost()
  const installed = perms !== null && perms !== undefined
  const locale = currentLanguage.value === 'en' ? 'en' : 'vi'

  const audit = (action: string, resource: string | null, success: boolean, error: string | null) => {
    void pluginInvoke('audit_log_write', { pluginId, action, resource, payloadHash: null, success, error }).catch(() => {})
  }

  const ctx = {
    id: pluginId,
    version,
    /** The shell's account and journal lock, for the built-in features only (null for an installed plugin). */
    shell: installed ? null : (host.shell ?? null),
    meta: {
      id: pluginId,
      name: pluginId,
      version,
      icon: '',
      description: '',
      enabled: true,
      installedAt: new Date().toISOString(),
    },

    storage: {
      async getItem(key: string): Promise<string | null> {
        return localGet(storageKey(pluginId, key))
      },
      async setItem(key: string, value: string): Promise<void> {
        if (installed) writePluginKey(pluginId, storageKey(pluginId, key), String(value))
        else localStorage.setItem(storageKey(pluginId, key), String(value))
      },
      async removeItem(key: string): Promise<void> {
        localStorage.removeItem(storageKey(pluginId, key))
      },
    },

    ui: {
      confirm: (options: ConfirmOptions | string) => (installed ? pluginConfirm(pluginId, options) : confirmDialog(options)),
      async navigate(path: string): Promise<void> {
        if (typeof path !== 'string' || !path.startsWith('/') || path.startsWith('//')) throw new Error(t('pluginApi.invalidPath'))
        await host.navigate(path)
      },
      download,
      copyText: (text: string) => copyToClipboard(String(text)),
      async openExternal(url: string): Promise<void> {
        // A built-in feature may also dial a number (the contacts' call button); an installed plugin opens web and mail addresses only.
        if (typeof url !== 'string' || !(installed ? /^(https?:|mailto:)/i : /^(https?:|mailto:|tel:)/i).test(url)) throw new Error(t('pluginApi.onlyHttpS'))
        try {
          await opener.openUrl(url)
        } catch {
          window.open(url, '_blank', 'noopener')
        }
      },
      registerSidebarItem: (item: SidebarItem) => ui.registerSidebarItem(pluginId, item),
      registerCommand: (command: Command) => ui.registerCommand(pluginId, command),
      registerSettingsPage: (page: SettingsPage) => ui.registerSettingsPage(pluginId, page),
      registerContextMenu: (..._args: unknown[]) => console.info(`[${pluginId}] Context menus not yet implemented`),
      cleanup: () => ui.cleanupPlugin(pluginId),
    },

    db: {
      async migrate(sql: string): Promise<void> {
        need('database:write', 'db.migrate')
        await pluginInvoke('db_migrate', { pluginId, sql })
      },
      async query<T = Record<string, unknown>>(sql: string, params: unknown[] = []): Promise<T[]> {
        need('database:read', 'db.query')
        return pluginRows<T>(pluginId, sql, params)
      },
      async execute(sql: string, params: unknown[] = []): Promise<void> {
        need('database:write', 'db.execute')
        let changed: unknown
        try {
          changed = await pluginInvoke('db_execute', { pluginId, sql, params: params as JsonValue[] })
        } catch (err) {
          audit('db:write', sql.slice(0, 80), false, errorText(err))
          throw err
        }
        if (isSyncRelevantWrite(sql, changed)) notifyLocalChange({ pluginId, table: writeTarget(sql)! })
        audit('db:write', sql.slice(0, 80), true, null)
      },
      /**
       * Runs statements of rows in one transaction, all or none, with one
       * audit entry for the whole batch; answers each one's changed rows.
       */
      async executeBatch(statements: { sql: string; params?: unknown[] }[]): Promise<number[]> {
        need('database:write', 'db.executeBatch')
        if (statements.length === 0) return []
        const resource = `${statements.length} × ${statements[0]!.sql.slice(0, 72)}`
        let changed: number[]
        try {
          changed = (await pluginInvoke('db_execute_batch', {
            pluginId,
            statements: statements.map((s) => ({ sql: s.sql, params: (s.params ?? []) as JsonValue[] })),
          })) ?? []
        } catch (err) {
          audit('db:write', resource, false, errorText(err))
          throw err
        }
        // One notice per table the batch changed, not one per statement.
        const tables = new Set<string>()
        statements.forEach((s, i) => {
          if (isSyncRelevantWrite(s.sql, changed[i])) tables.add(writeTarget(s.sql)!)
        })
        for (const table of tables) notifyLocalChange({ pluginId, table })
        audit('db:write', resource, true, null)
        return changed
      },
      async ftsSearch<T = Record<string, unknown>>(
        table: string,
        ftsFields: string[],
        returnFields: string[],
        query: string,
        options: { filter?: Record<string, unknown> | null; limit?: number } = {},
      ): Promise<T[]> {
        need('database:read', 'db.ftsSearch')
        const rows: unknown = await pluginInvoke('db_fts_search', {
          pluginId,
          table,
          ftsFields,
          returnFields,
          query,
          filter: (options.filter ?? null) as Record<string, JsonValue> | null,
          limit: options.limit ?? 10,
        })
        return Array.isArray(rows) ? (rows as T[]) : []
      },
      /** Applies the plugin's versioned migrations above the version recorded in its meta table. */
      runMigrations(migrations: Migration[], options: MigrationOptions = {}): Promise<MigrationResult> {
        need('database:write', 'db.runMigrations')
        return runMigrations(this, migrations, options)
      },
      async ftsRebuild(table: string, ftsFields: string[]): Promise<void> {
        need('database:write', 'db.ftsRebuild')
        await pluginInvoke('db_fts_rebuild', { pluginId, table, ftsFields })
      },
      generateId,
    },

    sync: {
      /**
       * Checks the permission and does nothing else: the built-in features
       * reach the sync engine through `syncSources.register` and their
       * sync handlers, and their manifest's `provides.sync_entities` says
       * that they sync; a payload is sealed whole, so no field list is kept.
       */
      register(..._args: unknown[]): void {
        need('sync:register', 'sync.register')
      },
    },

    events: {
      /**
       * Emitted under the plugin id and ":" and then bare. An installed
       * plugin's events reach only listeners of installed plugins: a
       * built-in feature acts on its events (notes:create, tasks:create …)
       * only when the program itself sends them, so a plugin reaches a
       * feature's actions only through calls its permissions allow.
       */
      emit(name: string, data?: unknown): void {
        if (!installed) {
          bus.emit(`${pluginId}:${name}`, data)
          bus.emit(name, data)
          return
        }
        bus.emitFromPlugin(`${pluginId}:${name}`, data)
        if (!isReservedEventName(name)) bus.emitFromPlugin(name, data)
      },
      on: (name: string, handler: (payload: unknown) => void): (() => void) => bus.on(name, handler, { fromPlugins: installed }),
    },

    settings: {
      get: ((key: string, ...fallback: unknown[]) => {
        if (fallback.length > 0) {
          const v = peekPluginSetting(pluginId, key)
          return v === undefined ? fallback[0] : v
        }
        return readPluginSetting(pluginId, key, null)
      }) as {
        <T>(key: string, fallback: T): T
        (key: string): Promise<unknown>
      },
      /**
       * The local copy of a setting of another built-in feature that this one
       * follows (the tasks show due times in the calendar's time format); an
       * installed plugin reads no other plugin's settings and gets the fallback.
       */
      peekFeature<T>(featureId: string, key: string, fallback: T): T {
        if (installed || !featureId.startsWith('com.zelk.')) return fallback
        const v = peekPluginSetting(featureId, key)
        return v === undefined ? fallback : (v as T)
      },
      async set(key: string, value: unknown): Promise<void> {
        const reason = validateSetting(settingsSchema ?? undefined, key, value)
        if (reason) {
          console.error(`[${pluginId}] settings.set("${key}") rejected: ${reason}`)
          throw new Error(reason)
        }
        // An installed plugin's local copy counts against its storage quota.
        if (installed && hasLocalCopy(key)) writePluginKey(pluginId, settingKey(pluginId, key), JSON.stringify(value) ?? 'null')
        try {
          await writePluginSetting(pluginId, key, value)
        } catch (err) {
          console.warn(`[${pluginId}] settings.set("${key}") native copy failed:`, errorText(err))
        }
      },
      /** The reactive settings form of this plugin's settings page (see usePluginSettingsForm). */
      form: <T extends Record<string, unknown>>(defaults: T, options?: SettingsFormOptions) => usePluginSettingsForm(pluginId, defaults, options),
      async setSecret(account: string, secret: string): Promise<void> {
        need('keychain:write', 'settings.setSecret')
        await pluginInvoke('keychain_set', { service: `zelk:${pluginId}`, account, secret })
      },
      async getSecret(account: string): Promise<string | null> {
        need('keychain:read', 'settings.getSecret')
        return (await pluginInvoke('keychain_get', { service: `zelk:${pluginId}`, account })) ?? null
      },
      async deleteSecret(account: string): Promise<void> {
        need('keychain:write', 'settings.deleteSecret')
        await pluginInvoke('keychain_delete', { service: `zelk:${pluginId}`, account })
      },
    },

    email: {
      async send(message: { to: string[]; subject: string; body: string; variables?: Record<string, unknown> }): Promise<void> {
        need('email:send', 'email.send')
        const subject = fillVariables(String(message.subject ?? ''), message.variables)
        const body = fillVariables(String(message.body ?? ''), message.variables)
        await pluginInvoke('send_email', { payload: { to: message.to, subject, body } })
      },
    },

    fs: {
      async readFile(path: string): Promise<Uint8Array> {
        need('fs:read', 'fs.readFile')
        const v: unknown = await pluginInvoke('fs_read_file', { pluginId, path })
        return v instanceof ArrayBuffer ? new Uint8Array(v) : Uint8Array.from(Array.isArray(v) ? (v as number[]) : [])
      },
      async writeFile(path: string, bytes: Uint8Array | ArrayBuffer | number[]): Promise<void> {
        need('fs:write', 'fs.writeFile')
        const data = Array.isArray(bytes) ? bytes : Array.from(bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes))
        await pluginInvoke('fs_write_file', { pluginId, path, data })
      },
      async readDir(path: string): Promise<string[]> {
        need('fs:read', 'fs.readDir')
        return (await pluginInvoke('fs_read_dir', { pluginId, path })) ?? []
      },
    },

    files: createFilesGroup(pluginId, perms),

    /** The built-in file library's native side (refused to installed plugins). */
    library: createLibraryGroup(pluginId, perms),

    /** The Apple Notes reader of the desktop program (refused to installed plugins). */
    appleNotes: createAppleNotesGroup(pluginId, perms),

    externalDb: {
      async query<T = Record<string, unknown>>(base: 'home' | 'appdata' | 'localappdata', relativePath: string, sql: string): Promise<T[]> {
        need('external-db:read', 'externalDb.query')
        const rows: unknown = await pluginInvoke('read_external_sqlite', { base, relativePath, sql })
        return Array.isArray(rows) ? (rows as T[]) : []
      },
    },

    notes: {
      async importBatch(batch: unknown): Promise<unknown> {
        need('notes:import', 'notes.importBatch')
        return importNotes(batch)
      },
    },

    logger: {
      info: (message: unknown) => writePluginLog(pluginId, 'info', message),
      warn: (message: unknown) => writePluginLog(pluginId, 'warn', message),
      error: (message: unknown, error?: unknown) => writePluginLog(pluginId, 'error', message, error),
    },

    links: createLinksGroup(pluginId, perms),

    /** The places of the shell a built-in feature adds itself to (the trash, …). */
    ...createExtensionGroups(pluginId, perms, download),

    i18n: Object.freeze({
      locale,
      localeTag: locale === 'en' ? 'en-US' : 'vi-VN',
      pick: (texts: { vi: string; en?: string }) => (locale === 'en' && texts.en !== undefined ? texts.en : texts.vi),
    }),

    search: {
      register(provider: PluginSearchProvider): void {
        need('search:register', 'search.register')
        ui.registerSearchProvider(pluginId, {
          pluginId,
          pluginLabel: provider.label,
          pluginIcon: provider.icon,
          query: async (q: string) =>
            (await provider.query(q)).map((r) => ({ ...r, pluginId, pluginLabel: provider.label, pluginIcon: provider.icon })),
        })
      },
    },

    notifications: {
      async send(n: { title: unknown; body: unknown }): Promise<void> {
        need('notifications', 'notifications.send')
        await pluginInvoke('send_notification', { payload: { title: plainText(n.title).slice(0, 200), body: plainText(n.body).slice(0, 1000) } })
      },
    },

    notify(notice: PluginNotice): void {
      useNotificationStore().push({
        type: notice.type ?? 'info',
        title: notice.title,
        message: notice.message,
        pluginId,
        pluginIcon: notice.icon,
        action: notice.action,
      }, { native: notice.native })
    },

    health: {
      setStatus: (status: string, message?: string) => ui.setPluginHealth(pluginId, status, message),
      clearStatus: () => ui.setPluginHealth(pluginId, 'idle'),
      getStatus: (): HealthRecord => ui.getPluginHealth(pluginId),
    },

    oauth: {
      async getToken(provider: string, accountId: string): Promise<string> {
        need('oauth:read', 'oauth.getToken')
        return host.oauth.getToken(provider, accountId)
      },
      listAccounts(provider: string) {
        need('oauth:read', 'oauth.listAccounts')
        return host.oauth.listAccounts(provider)
      },
      isConnected(provider: string, accountId?: string): boolean {
        const list = host.oauth.listAccounts(provider)
        return accountId === undefined ? list.length > 0 : list.some((a) => a.id === accountId)
      },
      onAccountChanged(provider: string, callback: (account: unknown) => void): () => void {
        need('oauth:read', 'oauth.onAccountChanged')
        let previous = host.oauth.listAccounts(provider).map((a) => JSON.stringify(a))
        const timer = setInterval(() => {
          const now = host.oauth.listAccounts(provider)
          const texts = now.map((a) => JSON.stringify(a))
          now.forEach((a, i) => {
            if (texts[i] !== previous[i]) callback(a)
          })
          previous = texts
        }, 2000)
        return () => clearInterval(timer)
      },
    },

    plugins: {
      isInstalled: (id: string) => pluginListing().some((r) => r.id === id),
      isEnabled: (id: string) => pluginListing().some((r) => r.id === id && r.enabled),
      getMeta(id: string) {
        const r = pluginListing().find((x) => x.id === id)
        return r ? { id: r.id, name: r.name, version: r.version, icon: r.icon } : null
      },
    },

    http: {
      async fetch(url: string, options: { method?: string; headers?: Record<string, string>; body?: string } = {}) {
        need('network', 'http.fetch')
        return pluginInvoke('http_fetch', {
          url,
          method: (options.method ?? 'GET').toUpperCase(),
          headers: options.headers ?? null,
          body: options.body ?? null,
        })
      },
      /** Downloads a calendar feed through the program's guard; `etag`/`lastModified` make it conditional (answer 304). */
      async fetchIcs(url: string, validators: { etag?: string | null; lastModified?: string | null } = {}) {
        need('network', 'http.fetchIcs')
        const answer = await pluginInvoke('fetch_ics', { url, etag: validators.etag ?? null, lastModified: validators.lastModified ?? null })
        if (!answer) throw new Error('fetch_ics: no answer')
        return answer
      },
    },

    automation: {
      /** Built-in features report their events to the automation rules ("task:created" …); work a rule made passes `fromAutomation`. */
      fire(triggerId: string, variables: AutomationVariables = {}, opts: { fromAutomation?: boolean } = {}): void {
        if (installed) return
        fireAutomation(triggerId, variables, opts)
      },
    },

    /** The application settings features follow (reactive reads); only built-in features change them. */
    appSettings: {
      get spellCheck(): boolean {
        return useAppSettingsStore().settings.spellCheck
      },
      get autoSaveInterval(): number {
        return useAppSettingsStore().settings.autoSaveInterval
      },
      setAutoSaveInterval(ms: number): void {
        if (!installed) useAppSettingsStore().setAutoSaveInterval(ms)
      },
      /** The event reminder lead in minutes (−1: none) and whether reminders are on. */
      get remindBefore(): number {
        return useAppSettingsStore().settings.remindBefore
      },
      get taskReminders(): boolean {
        return useAppSettingsStore().settings.taskReminders
      },
      /** The time of day ("HH:MM") reminders of due tasks and all-day events come at. */
      get taskReminderTime(): string {
        return useAppSettingsStore().settings.taskReminderTime
      },
      /** Sets the event reminder lead (−1: none); whether reminders are on is the user's switch in the general settings. */
      setEventReminder(minutes: number): void {
        if (installed || !Number.isInteger(minutes) || minutes < -1) return
        useAppSettingsStore().setRemindBefore(minutes)
      },
    },

    audit: {
      write(action: string, resource?: string | null, success = true, error?: string | null): void {
        audit(action, resource ?? null, success, error ?? null)
      },
    },
  }
  return ctx
}

export type PluginContext = ReturnType<typeof createPluginContext>

/** Removes every registration of a plugin: from the shell, its link types and the places it added itself to. */
export function cleanupPluginContext(pluginId: string): void {
  useShellRegistryStore().cleanupPlugin(pluginId)
  unregisterLinkTypesOf(pluginId)
  removeContributionsOf(pluginId)
}
