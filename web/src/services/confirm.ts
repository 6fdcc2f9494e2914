// The page's one confirm dialog: callers await a boolean; opening a second
// one answers the pending caller with false first. A plugin's dialog names the
// plugin (`source`) and is shown only when no other dialog is open: it never
// answers the shell's pending dialog, while a shell dialog opened over a
// plugin's answers the plugin with false.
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
  /** The plugin that asks ("name (id)"), '' for the shell's own dialogs. */
  source: '',
})

/** How a plugin's dialog is shown, and what blocking its plugin from the dialog does. */
export interface DialogSource {
  label: string
  block: () => void
}

let pending: ((r: { ok: boolean; checked: boolean }) => void) | null = null
let pendingSource: DialogSource | null = null

function openDialog(input: ConfirmOptions | string, source: DialogSource | null = null): Promise<{ ok: boolean; checked: boolean }> {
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
    confirmText: o.confirmText ?? (danger ? t('confirm.delete') : t('common.confirm')),
    cancelText: o.cancelText ?? t('common.cancel'),
    danger,
    checkboxLabel: o.checkboxLabel ?? '',
    checked: false,
    source: source?.label ?? '',
    open: true,
  })
  pendingSource = source
  return new Promise((resolve) => {
    pending = resolve
  })
}

/**
 * A plugin's dialog: null (nothing shown) while another dialog is open;
 * otherwise the answer, as for the shell's.
 */
export function openPluginDialog(input: ConfirmOptions, source: DialogSource): Promise<boolean> | null {
  if (pending) return null
  return openDialog({ ...input, checkboxLabel: '' }, source).then((r) => r.ok)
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
  pendingSource = null
  p?.({ ok, checked: ok && confirmState.checked })
}

/** Answers a plugin's dialog with false and blocks the plugin that asked. */
export function resolveConfirmAndBlock(): void {
  const source = pendingSource
  resolveConfirm(false)
  source?.block()
}
