// A value of the shell that the page's storage refused (full or unavailable)
// is said in a notice, at most once a minute, so that no setting, rule or
// trust level is lost in silence.
import { t } from '@/i18n'
import { onRefusedStorageWrite } from '@/services/storage'
import { SYSTEM_SOURCE, useNotificationStore } from '@/stores/notifications'

export const STORAGE_NOTICE_GAP_MS = 60_000

export function noticeRefusedStorageWrites(now: () => number = Date.now): void {
  let last = -Infinity
  onRefusedStorageWrite(() => {
    if (now() - last < STORAGE_NOTICE_GAP_MS) return
    last = now()
    useNotificationStore().push({ type: 'error', title: t('app.storageRefusedTitle'), message: t('app.storageRefusedMessage'), pluginId: SYSTEM_SOURCE }, { native: false })
  })
}
