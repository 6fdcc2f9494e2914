// The page's one confirm dialog: callers await a boolean; opening a second
// one answers the pending caller with false first.
import { reactive } from 'vue'
import { t } from '@/i18n'

export interface ConfirmOptions {
  title?: string
  message?: string
  confirmText?: string
  cancelText?: string
  danger?: boolean
  checkboxLabel?: string
}

export const confirmState = reactive({
  open: false,
  title: '',
  message: '',
  confirmText: '',
  cancelText: '',
  danger: false,
  checkboxLabel: '',
  checked: false,
})

let pending: ((r: { ok: boolean; checked: boolean }) => void) | null = null

function openDialog(input: ConfirmOptions | string): Promise<{ ok: boolean; checked: boolean }> {
  const o: ConfirmOptions = typeof input === 'string' ? { message: input } : input
  if (pending) {
    const prev = pending
    pending = null
    prev({ ok: false, checked: false })
  }
  const danger = o.danger ?? false
  Object.assign(confirmState, {
    title: o.title ?? t('common.confirm'),
    message: o.message ?? '',
    confirmText: o.confirmText ?? (danger ? t('cf.delete') : t('common.confirm')),
    cancelText: o.cancelText ?? t('common.cancel'),
    danger,
    checkboxLabel: o.checkboxLabel ?? '',
    checked: false,
    open: true,
  })
  return new Promise((resolve) => {
    pending = resolve
  })
}

export async function confirmDialog(input: ConfirmOptions | string): Promise<boolean> {
  return (await openDialog(input)).ok
}

export function confirmDialogWithOption(input: ConfirmOptions): Promise<{ ok: boolean; checked: boolean }> {
  return openDialog(input)
}

export function resolveConfirm(ok: boolean): void {
  confirmState.open = false
  const p = pending
  pending = null
  p?.({ ok, checked: ok && confirmState.checked })
}
