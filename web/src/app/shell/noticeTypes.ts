// Icon of each notice type (unknown types look like "info"), the group label
// of a notice's source, and the one road of a notice's action (its toast's
// button and its row's in the panel).
import { AlertTriangle, CheckCircle2, Info, ListChecks, RefreshCw, XCircle } from 'lucide-vue-next'
import type { Component } from 'vue'
import { t } from '@/i18n'
import { pluginDisplayName } from '@/plugins/registry/names'
import { errorText } from '@/services/errors'
import { createLogger } from '@/services/logger'
import { SYSTEM_SOURCE, type NotificationAction, type useNotificationStore } from '@/stores/notifications'

const log = createLogger('Notices')

const ICONS: Record<string, Component> = {
  success: CheckCircle2,
  error: XCircle,
  warning: AlertTriangle,
  info: Info,
  task: ListChecks,
  sync: RefreshCw,
}

/** How long a toast stays. */
export const TOAST_MS = 5000

export function noticeIcon(type: string): Component {
  return ICONS[type] ?? Info
}

export function noticeKind(type: string): string {
  return type in ICONS ? type : 'info'
}

/**
 * Group label of a notice's source, in the interface language: "General"
 * without one, the program's own, else the plugin's name; a plugin known by
 * no name (a removed one's leftover notice) by the last part of its id,
 * capitalised ("org.example.wordcount" → "Wordcount").
 */
export function pluginGroupLabel(pluginId: string | undefined): string {
  if (!pluginId) return t('notificationPanel.general')
  if (pluginId === SYSTEM_SOURCE) return t('notificationPanel.system')
  const name = pluginDisplayName(pluginId)
  return name === pluginId ? idLabel(pluginId) : name
}

function idLabel(pluginId: string): string {
  const last = pluginId.split('.').filter(Boolean).pop() ?? pluginId
  return last.charAt(0).toLocaleUpperCase() + last.slice(1)
}

/**
 * Runs a notice's action. A failing one is not lost in the console: a new
 * notice says which action failed and why.
 */
export async function runNoticeAction(store: ReturnType<typeof useNotificationStore>, action: NotificationAction): Promise<void> {
  try {
    await action.handler()
  } catch (err) {
    log.warn('action failed:', err)
    store.push({ type: 'error', title: t('notificationPanel.actionFailed', { action: action.label }), message: errorText(err) }, { native: false })
  }
}
