// An installed plugin's confirm dialog. Its texts are the plugin's own, so
// the dialog is framed by the shell: it names the plugin (its name and id)
// in a line the plugin cannot change, takes only plain short texts, and
// offers to block the plugin. A plugin gets one dialog at a time and none
// while another dialog is open (the shell's pending dialog is never answered
// for it); after the user cancels one, the plugin's next dialogs are refused
// for a while, so a plugin cannot reopen its dialog until the user gives in.
import { t } from '@/i18n'
import { openPluginDialog } from '@/services/confirm'
import { pluginHost } from './host'
import { usePluginStore } from './registry/store'

/** After a cancel, how long the plugin's next dialogs are refused. */
export const DIALOG_PAUSE_AFTER_CANCEL_MS = 30_000
const LIMITS = { title: 80, message: 1000, button: 24 }

const pausedUntil = new Map<string, number>()

const plain = (v: unknown, max: number): string =>
  Array.from(typeof v === 'string' ? v.replace(/\s+/g, ' ').trim() : '')
    .slice(0, max)
    .join('')

export interface PluginDialogInput {
  title?: unknown
  message?: unknown
  confirmText?: unknown
  cancelText?: unknown
  danger?: unknown
}

export async function pluginConfirm(pluginId: string, input: PluginDialogInput | string, now: () => number = Date.now): Promise<boolean> {
  const o: PluginDialogInput = typeof input === 'string' ? { message: input } : input && typeof input === 'object' ? input : {}
  const until = pausedUntil.get(pluginId) ?? 0
  if (now() < until) throw new Error(t('pluginApi.dialogPaused', { s: Math.ceil((until - now()) / 1000) }))
  const name = usePluginStore().plugins.find((p) => p.id === pluginId)?.name ?? pluginId
  const shown = openPluginDialog(
    {
      title: plain(o.title, LIMITS.title) || undefined,
      message: plain(o.message, LIMITS.message),
      confirmText: plain(o.confirmText, LIMITS.button) || undefined,
      cancelText: plain(o.cancelText, LIMITS.button) || undefined,
      danger: o.danger === true,
    },
    {
      label: name === pluginId ? pluginId : `${plain(name, 60)} (${pluginId})`,
      block: () => {
        pluginHost().blockPlugin(pluginId).catch((err: unknown) => console.error(`[Dialogs] blocking "${pluginId}" failed:`, err))
      },
    },
  )
  if (!shown) throw new Error(t('pluginApi.dialogBusy'))
  const ok = await shown
  if (!ok) pausedUntil.set(pluginId, now() + DIALOG_PAUSE_AFTER_CANCEL_MS)
  return ok
}
