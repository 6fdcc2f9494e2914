// Application-wide preferences: kept in local storage as one JSON object,
// applied to the page (theme class, font size) and, inside the desktop shell,
// to the window (theme, zoom) and the tray behaviour.
import { defineStore } from 'pinia'
import { reactive, watch } from 'vue'
import { can, invoke, webview, windowTheme } from '@/native'
import { STORAGE_KEYS, readStored, writeStored } from '@/services/storage'
import { currentLanguage } from '@/i18n'

export type Theme = 'auto' | 'light' | 'dark'
export type FontSize = 'small' | 'medium' | 'large' | 'xl'
export type StartPage = 'notes' | 'today'

export interface AppSettings {
  theme: Theme
  fontSize: FontSize
  autoSaveInterval: number
  spellCheck: boolean
  taskReminders: boolean
  remindBefore: number
  taskReminderTime: string
  startPage: StartPage
  minimizeToTray: boolean
  sidebarMaxPins: number
  [extra: string]: unknown
}


export const DEFAULT_SETTINGS: Readonly<AppSettings> = Object.freeze({
  theme: 'auto',
  fontSize: 'medium',
  autoSaveInterval: 1000,
  spellCheck: false,
  taskReminders: true,
  remindBefore: 15,
  taskReminderTime: '09:00',
  startPage: 'notes',
  minimizeToTray: true,
  sidebarMaxPins: 8,
})

export const FONT_SIZES: Record<FontSize, { px: number; zoom: number }> = {
  small: { px: 13, zoom: 0.9 },
  medium: { px: 15, zoom: 1 },
  large: { px: 17, zoom: 1.1 },
  xl: { px: 19, zoom: 1.2 },
}

const clampPins = (n: unknown) => (typeof n === 'number' && Number.isFinite(n) ? Math.min(12, Math.max(4, Math.round(n))) : 8)

export function loadSettings(storage: Storage | null = globalThis.localStorage ?? null): AppSettings {
  try {
    const raw = storage?.getItem(STORAGE_KEYS.settings)
    const stored: unknown = raw ? JSON.parse(raw) : {}
    if (!stored || typeof stored !== 'object' || Array.isArray(stored)) return { ...DEFAULT_SETTINGS }
    const s = { ...DEFAULT_SETTINGS, ...(stored as Record<string, unknown>) }
    delete s.timezone
    s.sidebarMaxPins = clampPins((stored as Record<string, unknown>).sidebarMaxPins)
    return s
  } catch {
    return { ...DEFAULT_SETTINGS }
  }
}

/** The start page as the "/" route reads it, straight from storage. */
export function storedStartPage(): StartPage {
  try {
    const raw = readStored(STORAGE_KEYS.settings)
    return raw && (JSON.parse(raw) as { startPage?: unknown })?.startPage === 'today' ? 'today' : 'notes'
  } catch {
    return 'notes'
  }
}

const TIME_RE = /^\d{2}:\d{2}$/

export const useAppSettingsStore = defineStore('appSettings', () => {
  const settings = reactive<AppSettings>(loadSettings())
  let media: MediaQueryList | null = null

  function save() {
    if (!writeStored(STORAGE_KEYS.settings, JSON.stringify(settings))) console.warn('[AppSettings] Could not save the settings')
  }

  function prefersDark(): boolean {
    return typeof window.matchMedia === 'function' && window.matchMedia('(prefers-color-scheme: dark)').matches
  }

  function applyTheme() {
    const dark = settings.theme === 'dark' || (settings.theme === 'auto' && prefersDark())
    document.documentElement.classList.toggle('dark', dark)
    if (can('desktopApp')) {
      windowTheme
        .setTheme(settings.theme === 'auto' ? null : settings.theme)
        .catch((err) => console.warn('[AppSettings] Could not change the window theme (setTheme):', err))
    }
  }

  function applyFontSize() {
    const size = FONT_SIZES[settings.fontSize] ?? null
    if (size) document.documentElement.style.setProperty('--app-font-size', `${size.px}px`)
    if (can('desktopApp')) {
      webview.setZoom(size?.zoom ?? 1).catch((err) => console.warn('[AppSettings] Could not change the font size (setZoom):', err))
    }
  }

  /** Spell checking of every editable field follows the page's spellcheck attribute. */
  function applySpellCheck() {
    document.documentElement.spellcheck = settings.spellCheck
  }

  function syncTray() {
    if (!can('desktopApp')) return
    invoke('set_minimize_to_tray', { val: settings.minimizeToTray }).catch((err) =>
      console.warn('[TraySettings] Failed to sync minimize_to_tray:', err),
    )
  }

  /** The native reminder pass reads these; the interface language names its texts' language. */
  function syncReminders() {
    if (!can('reminders')) return
    const config = {
      enabled: settings.taskReminders,
      eventLeadMinutes: settings.remindBefore,
      taskTime: settings.taskReminderTime,
      locale: currentLanguage.value === 'en' ? 'en' : 'vi',
    }
    invoke('reminders_set_config', { config }).catch((err) => console.warn('[Reminders] Could not sync the reminder settings:', err))
  }

  const onSystemScheme = () => {
    if (settings.theme === 'auto') applyTheme()
  }

  /** Applies everything once at start and keeps following the system scheme. */
  function restore() {
    applyTheme()
    applyFontSize()
    applySpellCheck()
    syncTray()
    syncReminders()
    if (!media && typeof window.matchMedia === 'function') {
      media = window.matchMedia('(prefers-color-scheme: dark)')
      media.addEventListener?.('change', onSystemScheme)
    }
  }

  watch(() => settings.theme, applyTheme)
  watch(() => settings.fontSize, applyFontSize)
  watch(() => settings.minimizeToTray, syncTray)
  watch(() => settings.spellCheck, applySpellCheck)
  watch(() => [settings.taskReminders, settings.remindBefore, settings.taskReminderTime], syncReminders)
  watch(
    () => [
      settings.theme,
      settings.fontSize,
      settings.autoSaveInterval,
      settings.spellCheck,
      settings.taskReminders,
      settings.remindBefore,
      settings.taskReminderTime,
      settings.minimizeToTray,
      settings.sidebarMaxPins,
      settings.startPage,
    ],
    save,
  )

  return {
    settings,
    restore,
    setTheme: (v: Theme) => void (settings.theme = v),
    setFontSize: (v: FontSize) => void (settings.fontSize = v),
    setAutoSaveInterval: (v: number) => void (settings.autoSaveInterval = v),
    setSpellCheck: (v: boolean) => void (settings.spellCheck = v),
    setTaskReminders: (v: boolean) => void (settings.taskReminders = v),
    setRemindBefore: (v: number) => void (settings.remindBefore = v),
    setTaskReminderTime: (v: string) => {
      if (TIME_RE.test(v)) settings.taskReminderTime = v
    },
    setStartPage: (v: StartPage) => void (settings.startPage = v === 'today' ? 'today' : 'notes'),
    setMinimizeToTray: (v: boolean) => void (settings.minimizeToTray = v),
    setSidebarMaxPins: (v: number) => void (settings.sidebarMaxPins = clampPins(v)),
  }
})
