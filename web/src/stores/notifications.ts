// The one list of notices: newest first, at most 100, in memory only. Each
// push is also mirrored as a desktop notification inside the desktop shell
// unless the caller says otherwise; a plugin's notice says there which
// feature sent it, by the feature's name in the interface language. While the
// app is locked the desktop copy says only that there is something new.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { can, invoke } from '@/native'
import { createLogger } from '@/services/logger'
import { pluginDisplayName } from '@/plugins/registry/names'
import { t } from '@/i18n'
import { useAppLockStore } from './appLock'

export type NotificationType = 'info' | 'success' | 'warning' | 'error' | 'task' | 'sync'

export interface NotificationAction {
  label: string
  handler: () => void | Promise<void>
}

export interface AppNotification {
  id: string
  /** One of NotificationType, or a plugin's own kind. */
  type: NotificationType | (string & Record<never, never>)
  title: string
  message?: string
  pluginId?: string
  pluginIcon?: string
  action?: NotificationAction
  timestamp: number
  read: boolean
}

export type NewNotification = Omit<AppNotification, 'id' | 'timestamp' | 'read'>

export const MAX_NOTIFICATIONS = 100

/** The notices the program itself raises (marketplace, updates) carry this source instead of a plugin id. */
export const SYSTEM_SOURCE = 'system'

/**
 * The desktop notification's title: the notice's, followed by the name of
 * the plugin that raised it ("Đã nhập 5 tệp · Tệp"), unless the title is
 * that name already or the program raised it.
 */
export function desktopTitle(title: string, pluginId: string | undefined): string {
  if (!pluginId || pluginId === SYSTEM_SOURCE) return title
  const name = pluginDisplayName(pluginId)
  return name.trim().toLowerCase() === title.trim().toLowerCase() ? title : `${title} · ${name}`
}
const log = createLogger('NotificationStore')
let counter = 0

export const useNotificationStore = defineStore('notifications', () => {
  const notifications = ref<AppNotification[]>([])
  const panelOpen = ref(false)

  const unreadCount = computed(() => notifications.value.filter((n) => !n.read).length)
  const sortedNotifications = computed(() => [...notifications.value].sort((a, b) => b.timestamp - a.timestamp))

  function push(notice: NewNotification, opts: { native?: boolean } = {}): AppNotification {
    const now = Date.now()
    const rec: AppNotification = { ...notice, id: `notif-${now}-${counter++}`, timestamp: now, read: false }
    notifications.value = [rec, ...notifications.value].slice(0, MAX_NOTIFICATIONS)
    if (opts.native !== false && can('systemNotifications')) {
      // Behind the lock screen the desktop copy names nothing: the notice
      // itself waits in the panel, behind the lock.
      const payload = useAppLockStore().locked
        ? { title: t('lock.noticeTitle'), body: t('lock.noticeBody') }
        : { title: desktopTitle(notice.title, notice.pluginId), body: notice.message ?? '' }
      invoke('send_notification', { payload }).catch((err) =>
        console.warn('[NotificationStore] send_notification failed:', err),
      )
    }
    log.debug('pushed', rec.id)
    return rec
  }

  function markRead(id: string) {
    const n = notifications.value.find((x) => x.id === id)
    if (n) n.read = true
  }
  function markAllRead() {
    for (const n of notifications.value) n.read = true
  }
  function dismiss(id: string) {
    notifications.value = notifications.value.filter((n) => n.id !== id)
  }
  function clearAll() {
    notifications.value = []
  }
  function clearByPlugin(pluginId: string) {
    notifications.value = notifications.value.filter((n) => n.pluginId !== pluginId)
  }
  function countByPlugin(pluginId: string) {
    return notifications.value.filter((n) => n.pluginId === pluginId).length
  }
  function togglePanel() {
    panelOpen.value = !panelOpen.value
    if (panelOpen.value) markAllRead()
  }
  function closePanel() {
    panelOpen.value = false
  }

  return {
    notifications,
    panelOpen,
    unreadCount,
    sortedNotifications,
    push,
    markRead,
    markAllRead,
    dismiss,
    clearAll,
    clearByPlugin,
    countByPlugin,
    togglePanel,
    closePanel,
  }
})
