// The sandbox requirement as one shared switch: a reactive flag read once
// from storage (on unless "false"), its setter, and the request that turns it
// on at once but off only after the user confirmed the danger.
import { ref } from 'vue'
import { t } from '@/i18n'
import { confirmDialog } from '@/services/confirm'
import { STORAGE_KEYS, readStored, writeStored } from '@/services/storage'

export const requireSandbox = ref(readStored(STORAGE_KEYS.pluginRequireSandbox) !== 'false')

export function setRequireSandbox(on: boolean): void {
  writeStored(STORAGE_KEYS.pluginRequireSandbox, on ? 'true' : 'false')
  requireSandbox.value = on
}

/** Answers the flag as it is afterwards: declining the confirmation leaves it on. */
export async function requestRequireSandbox(on: boolean): Promise<boolean> {
  if (on) {
    setRequireSandbox(true)
    return true
  }
  const ok = await confirmDialog({
    title: t('pluginManager.sandboxOffTitle'),
    message: t('pluginManager.sandboxOffMessage'),
    confirmText: t('pluginManager.sandboxOffConfirm'),
    danger: true,
  })
  if (ok) setRequireSandbox(false)
  return requireSandbox.value
}
