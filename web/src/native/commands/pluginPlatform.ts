// Commands of the plugin platform: the registry, package installation and
// updates, code bundles, and each plugin's private files and settings.
import type { CommandSpec, NoArgs } from './types'

export interface PluginInfo {
  id: string
  name: string
  version: string
  icon: string
  description: string
  enabled: boolean
  hasUpdate: boolean
}

export interface PluginRegistryRow {
  id: string
  name: string
  version: string
  icon: string
  description: string
  enabled: boolean
  installed_at: string
  has_update: boolean
  new_version: string | null
}

export interface PluginUpdateInfo {
  latestVersion: string
  changelog: string
  downloadUrl: string
  releaseDate: string
}

export interface Attestation {
  /** The JSON text that was signed. */
  payload: string
  /** Base64 Ed25519 signature. */
  signature: string
}

export interface PluginBundle {
  source: string
  signatureStatus: 'verified' | 'signed' | 'unsigned' | 'invalid'
  permissions: string[]
  version: string
  contentRating: string | null
  thirdPartyContent: boolean
  sandbox: boolean
  /** The manifest's reason for each permission it asks for. */
  permissionReasons: Record<string, string>
  /** The manifest's settings schema, as written. */
  settings: Record<string, unknown> | null
  requiresPlugins: { id: string; minVersion?: string }[]
}

export interface PackageInspection {
  id: string
  version: string
  permissions: string[]
  installedVersion: string | null
  addedPermissions: string[]
}

export interface SeededPlugin {
  id: string
  name: string
  icon: string
  description: string
  version: string
}

export interface PluginPlatformCommands {
  get_plugins: CommandSpec<NoArgs, PluginRegistryRow[]>
  seed_plugin_registry: CommandSpec<{ plugins: SeededPlugin[] }>
  enable_plugin: CommandSpec<{ id: string }>
  disable_plugin: CommandSpec<{ id: string }>
  remove_plugin: CommandSpec<{ id: string }>
  remove_plugin_from_db: CommandSpec<{ id: string }>
  remove_plugin_with_data: CommandSpec<{ id: string }>
  reload_plugin: CommandSpec<{ id: string }>
  inspect_plugin_zip: CommandSpec<{ zipPath: string }, PackageInspection>
  install_plugin_from_zip: CommandSpec<
    { zipPath: string; expectedSha256?: string | null; attestation?: Attestation | null },
    PluginInfo
  >
  read_plugin_bundle: CommandSpec<{ pluginId: string }, PluginBundle>
  validate_plugin_bundle: CommandSpec<{ pluginId: string }, boolean>
  check_plugin_update: CommandSpec<{ pluginId: string }, PluginUpdateInfo | null>
  update_plugin: CommandSpec<{ pluginId: string; updateInfo: PluginUpdateInfo }, PluginInfo>
  rollback_plugin: CommandSpec<{ pluginId: string }, PluginInfo>

  /** A file of the plugin's private folder, as byte numbers. */
  fs_read_file: CommandSpec<{ pluginId: string; path: string }, number[]>
  fs_read_dir: CommandSpec<{ pluginId: string; path: string }, string[]>
  fs_write_file: CommandSpec<{ pluginId: string; path: string; data: number[] }>
  plugin_setting_get: CommandSpec<{ pluginId: string; key: string }, string | null>
  plugin_setting_set: CommandSpec<{ pluginId: string; key: string; value: string }>
}
