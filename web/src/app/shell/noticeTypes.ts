// Icon of each notice type (unknown types look like "info").
import { AlertTriangle, CheckCircle2, Info, ListChecks, RefreshCw, XCircle } from 'lucide-vue-next'
import type { Component } from 'vue'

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

/** Group label of a plugin id: "General" without one, else its last segment, capitalised. */
export function pluginGroupLabel(pluginId: string | undefined): string {
  if (!pluginId) return 'General'
  const last = pluginId.slice(pluginId.lastIndexOf('.') + 1)
  return last.charAt(0).toUpperCase() + last.slice(1)
}
