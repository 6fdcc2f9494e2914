// Local-storage key forms of a plugin and the owner of a stored key.
//
// Storage keys are "plugin." + id + ".__kv__." + key and setting copies are
// "plugin." + id + "." + key. Ids are dotted, so "com.a"'s setting "b.x" and
// "com.a.b"'s setting "x" would share one key: setting keys holding a "." get
// no local copy (they live in the native registry only), and every listing and
// clearing goes through `ownerOfKey`, which names exactly one plugin per key.

import { t } from '@/i18n'

export const KEY_ROOT = 'plugin.'
const KV = '.__kv__.'

export const storageKey = (id: string, key: string): string => `${KEY_ROOT}${id}${KV}${key}`
export const settingKey = (id: string, key: string): string => `${KEY_ROOT}${id}.${key}`

/** Whether a setting may keep a local copy: its key is non-empty and has no ".". */
export const hasLocalCopy = (key: string): boolean => key !== '' && !key.includes('.')

export interface KeyOwner {
  id: string
  kind: 'storage' | 'setting'
  /** The plugin's own key (without the prefix). */
  key: string
}

/**
 * The plugin that owns a local-storage key, or null for keys of no plugin.
 * "__kv__" can never be an id segment (its data key would hold "__"), so the
 * first ".__kv__." ends the id of a storage key; a setting copy's own key has
 * no ".", so the last "." ends the id.
 */
export function ownerOfKey(stored: string): KeyOwner | null {
  if (!stored.startsWith(KEY_ROOT)) return null
  const rest = stored.slice(KEY_ROOT.length)
  const kv = rest.indexOf(KV)
  if (kv > 0) return { id: rest.slice(0, kv), kind: 'storage', key: rest.slice(kv + KV.length) }
  const dot = rest.lastIndexOf('.')
  if (dot <= 0 || dot === rest.length - 1) return null
  return { id: rest.slice(0, dot), kind: 'setting', key: rest.slice(dot + 1) }
}

function allKeys(store: Storage): string[] {
  const out: string[] = []
  for (let i = 0; i < store.length; i++) {
    const k = store.key(i)
    if (k !== null) out.push(k)
  }
  return out
}

/** The plugin's stored keys (storage and setting copies) of exactly this id. */
export function listPluginKeys(id: string, store: Storage = localStorage): KeyOwner[] {
  return allKeys(store)
    .map((k) => ownerOfKey(k))
    .filter((o): o is KeyOwner => o !== null && o.id === id)
}

/**
 * Characters of local storage (keys and values together) the keys of one
 * installed plugin may hold, and the keys of all plugins together: the
 * origin's storage is shared with the shell, whose own values (the trust
 * map, the settings, the automation rules) must always find room.
 */
export const PLUGIN_STORAGE_QUOTA = 512 * 1024
export const ALL_PLUGINS_STORAGE_QUOTA = 1024 * 1024

/** Characters the plugin's keys (storage and setting copies) hold, and all plugins' keys together. */
export function pluginStorageUse(id: string, store: Storage = localStorage): { own: number; all: number } {
  let own = 0
  let all = 0
  for (const k of allKeys(store)) {
    const owner = ownerOfKey(k)
    if (!owner) continue
    const n = k.length + (store.getItem(k)?.length ?? 0)
    all += n
    if (owner.id === id) own += n
  }
  return { own, all }
}

const kb = (chars: number) => Math.ceil(chars / 1024)

/**
 * Writes one key of an installed plugin within its quota: past the plugin's
 * own quota, or the quota of all plugins together, the write is refused with
 * a clear error and nothing changes; a write the browser's storage refuses
 * (full or unavailable) fails with an error as well, never in silence.
 */
export function writePluginKey(id: string, stored: string, value: string, store: Storage = localStorage): void {
  const before = store.getItem(stored)
  const grows = stored.length + value.length - (before === null ? 0 : stored.length + before.length)
  if (grows > 0) {
    const use = pluginStorageUse(id, store)
    if (use.own + grows > PLUGIN_STORAGE_QUOTA)
      throw new Error(t('pluginApi.storageFull', { used: kb(use.own), quota: kb(PLUGIN_STORAGE_QUOTA) }))
    if (use.all + grows > ALL_PLUGINS_STORAGE_QUOTA) throw new Error(t('pluginApi.storageAllFull', { quota: kb(ALL_PLUGINS_STORAGE_QUOTA) }))
  }
  try {
    store.setItem(stored, value)
  } catch {
    throw new Error(t('pluginApi.storageRefused'))
  }
}

/** Removes every local key of exactly this plugin; answers how many went. */
export function clearPluginKeys(id: string, store: Storage = localStorage): number {
  const keys = listPluginKeys(id, store)
  for (const o of keys) store.removeItem(o.kind === 'storage' ? storageKey(o.id, o.key) : settingKey(o.id, o.key))
  return keys.length
}

export type FrameKeyTarget = { kind: 'setting' | 'storage'; stored: string } | null

/**
 * Where a local-storage key written inside a plugin's sandbox frame lands:
 * a key of the plugin's own setting form ("plugin." + id + "." + name, the
 * name without ".") is that setting's copy; a key under the plugin's prefix
 * that belongs to another id ("plugin.com.a.b.x" for "com.a") is refused
 * (null), so a plugin never reaches the keys of a plugin whose id extends
 * its own; every other key is the plugin's storage key of that name.
 */
export function frameKeyTarget(id: string, key: string): FrameKeyTarget {
  if (key.startsWith(`${KEY_ROOT}${id}.`) && !key.startsWith(`${KEY_ROOT}${id}${KV}`)) {
    const owner = ownerOfKey(key)
    return owner !== null && owner.id === id && owner.kind === 'setting' ? { kind: 'setting', stored: key } : null
  }
  return { kind: 'storage', stored: storageKey(id, key) }
}
