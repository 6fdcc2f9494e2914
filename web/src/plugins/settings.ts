// Plugin settings: the native registry keeps them durably, local storage keeps
// a copy of each value (its JSON text) so views can read settings
// synchronously at start-up (keys with a "." have no copy: see pluginKeys).
// Validation against a settings schema, and the reactive settings form that
// settings pages use.
import { getCurrentScope, onScopeDispose, reactive, ref, watch } from 'vue'
import { invoke } from '@/native'
import { hasLocalCopy, settingKey } from './pluginKeys'
import type { SettingsSchema } from './manifest'
import { errorText } from '@/services/errors'

function localGet(k: string): string | null {
  try {
    return localStorage.getItem(k)
  } catch {
    return null
  }
}
function localSet(k: string, v: string): void {
  try {
    localStorage.setItem(k, v)
  } catch {
    /* a full or missing storage keeps the native copy only */
  }
}

/** The parsed local copy, or undefined when there is none or it does not parse. */
export function peekPluginSetting(pluginId: string, key: string): unknown {
  if (!hasLocalCopy(key)) return undefined
  const text = localGet(settingKey(pluginId, key))
  if (text === null) return undefined
  try {
    return JSON.parse(text) as unknown
  } catch {
    return undefined
  }
}

/** The value: the local copy, else the native one (then copied locally), else the fallback. Never fails. */
export async function readPluginSetting<T = unknown>(pluginId: string, key: string, fallback: T): Promise<unknown> {
  const local = peekPluginSetting(pluginId, key)
  if (local !== undefined) return local
  try {
    const text = await invoke('plugin_setting_get', { pluginId, key })
    if (text === null || text === undefined) return fallback
    const value = JSON.parse(text) as unknown
    if (hasLocalCopy(key)) localSet(settingKey(pluginId, key), text)
    return value
  } catch {
    return fallback
  }
}

/** The local list of a plugin's setting keys that have no local copy (keys with a "."). */
export const dottedKeysKey = (pluginId: string): string => `zelk:plugin-setting-keys:${pluginId}`
/** At most this many such keys are listed per plugin. */
export const MAX_DOTTED_KEYS = 200

/** The plugin's listed keys with a "." (read back natively when its sandbox starts). */
export function listedDottedKeys(pluginId: string): string[] {
  try {
    const v: unknown = JSON.parse(localGet(dottedKeysKey(pluginId)) ?? '[]')
    return Array.isArray(v) ? v.filter((k): k is string => typeof k === 'string' && !hasLocalCopy(k) && k !== '').slice(0, MAX_DOTTED_KEYS) : []
  } catch {
    return []
  }
}

/** Forgets the list (the plugin removed with its data). */
export function forgetDottedKeys(pluginId: string): void {
  try {
    localStorage.removeItem(dottedKeysKey(pluginId))
  } catch {
    /* nothing stored */
  }
}

function listDottedKey(pluginId: string, key: string): void {
  const keys = listedDottedKeys(pluginId)
  if (keys.includes(key) || keys.length >= MAX_DOTTED_KEYS) return
  localSet(dottedKeysKey(pluginId), JSON.stringify([...keys, key]))
}

/**
 * The JSON texts of the plugin's listed keys with a ".", read from the native
 * registry: a sandboxed plugin's synchronous settings.get answers them too.
 */
export async function readDottedSettings(pluginId: string): Promise<Record<string, string>> {
  const out: Record<string, string> = {}
  for (const key of listedDottedKeys(pluginId)) {
    try {
      const text = await invoke('plugin_setting_get', { pluginId, key })
      if (typeof text === 'string') out[key] = text
    } catch {
      /* left out: the fallback answers */
    }
  }
  return out
}

/** Stores the local copy, then the native one; the native error reaches the caller, the local copy stays. */
export async function writePluginSetting(pluginId: string, key: string, value: unknown): Promise<void> {
  const text = JSON.stringify(value) ?? 'null'
  if (hasLocalCopy(key)) localSet(settingKey(pluginId, key), text)
  else listDottedKey(pluginId, key)
  await invoke('plugin_setting_set', { pluginId, key, value: text })
}

/**
 * Checks a value against the schema entry of its key; answers the rejection
 * text or null. A key without an entry, or no schema, accepts any value.
 */
export function validateSetting(schema: SettingsSchema | undefined, key: string, value: unknown): string | null {
  const spec = schema && Object.hasOwn(schema, key) ? schema[key] : undefined
  if (!spec) return null
  switch (spec.type) {
    case 'string': {
      if (typeof value !== 'string') return `Setting "${key}" must be a string`
      if (spec.enum && !spec.enum.includes(value)) return `Setting "${key}" must be one of: ${spec.enum.join(', ')}`
      const max = spec.maxLength ?? 4096
      if (value.length > max) return `Setting "${key}" exceeds max length (${max})`
      return null
    }
    case 'number':
      if (typeof value !== 'number' || !Number.isFinite(value)) return `Setting "${key}" must be a finite number`
      if (spec.min !== undefined && value < spec.min) return `Setting "${key}" must be >= ${spec.min}`
      if (spec.max !== undefined && value > spec.max) return `Setting "${key}" must be <= ${spec.max}`
      return null
    case 'boolean':
      return typeof value === 'boolean' ? null : `Setting "${key}" must be a boolean`
    default:
      return null
  }
}

/** The window event that tells a loaded plugin its settings changed. */
export const settingsChangedEvent = (pluginId: string): string => `plugin:settings-changed:${pluginId}`

export interface SettingsFormOptions {
  debounceMs?: number
}

export const SAVED_FLASH_MS = 2500

/**
 * A reactive form over a plugin's settings: loads every key of the defaults,
 * then saves each changed key — texts and numbers after `debounceMs` of
 * quiet, other values at once. Pending saves are flushed when the creating
 * scope ends.
 */
export function usePluginSettingsForm<T extends Record<string, unknown>>(pluginId: string, defaults: T, options: SettingsFormOptions = {}) {
  const debounceMs = options.debounceMs ?? 400
  const form = reactive({ ...defaults }) as T
  const ready = ref(false)
  const saved = ref(false)
  const error = ref<string | null>(null)
  const lastSaved = new Map<string, string>()
  const timers = new Map<string, ReturnType<typeof setTimeout>>()
  let savedTimer: ReturnType<typeof setTimeout> | null = null

  const textOf = (v: unknown) => JSON.stringify(v) ?? 'null'

  async function save(key: string, value: unknown) {
    try {
      await writePluginSetting(pluginId, key, value)
      error.value = null
      saved.value = true
      if (savedTimer) clearTimeout(savedTimer)
      savedTimer = setTimeout(() => (saved.value = false), SAVED_FLASH_MS)
    } catch (err) {
      error.value = errorText(err)
    }
  }

  /** Saves every key whose value differs from the last saved one: texts and numbers after the quiet time, others at once. */
  function saveChanged() {
    for (const key of Object.keys(form)) {
      const value = (form as Record<string, unknown>)[key]
      const text = textOf(value)
      if (lastSaved.get(key) === text) continue
      lastSaved.set(key, text)
      const pending = timers.get(key)
      if (pending) clearTimeout(pending)
      timers.delete(key)
      if (typeof value === 'string' || typeof value === 'number') {
        timers.set(
          key,
          setTimeout(() => {
            timers.delete(key)
            void save(key, (form as Record<string, unknown>)[key])
          }, debounceMs),
        )
      } else {
        void save(key, value)
      }
    }
  }

  // A value the user changed while the stored ones were still being read is
  // theirs: it is kept (not overwritten by the stored one) and saved once the
  // form is ready, like every change made after.
  const loading = (async () => {
    for (const key of Object.keys(defaults)) {
      const v = await readPluginSetting(pluginId, key, defaults[key])
      lastSaved.set(key, textOf(v))
      if (textOf((form as Record<string, unknown>)[key]) === textOf(defaults[key])) (form as Record<string, unknown>)[key] = v
    }
    ready.value = true
    saveChanged()
  })()

  watch(
    form,
    () => {
      if (ready.value) saveChanged()
    },
    { deep: true },
  )

  async function flush() {
    const keys = [...timers.keys()]
    for (const k of keys) clearTimeout(timers.get(k))
    timers.clear()
    await Promise.all(keys.map((k) => save(k, (form as Record<string, unknown>)[k])))
  }

  function reset() {
    Object.assign(form, defaults)
  }

  if (getCurrentScope()) onScopeDispose(() => void flush())

  return { form, ready, saved, error, reset, flush, loading }
}
