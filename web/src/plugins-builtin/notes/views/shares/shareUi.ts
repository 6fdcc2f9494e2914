// What the share dialog and the share manager have in common: the message of
// each share error, dates as the locale writes them, and the row actions
// (copy, update, revoke, forget) with the share id as the busy marker.
import { ref } from 'vue'
import { localeTag, t, type MessageKey } from '@/i18n'
import { copyText } from '@/services/clipboard'
import { notesContext, useNotesStore } from '../../store'
import { shareErrorCode } from '../../shares'

const ERROR_KEYS: Record<string, MessageKey> = {
  share_too_large: 'notes.shareErrTooLarge',
  share_limit_count: 'notes.shareErrLimitCount',
  share_limit_bytes: 'notes.shareErrLimitBytes',
  share_inactive: 'notes.shareErrInactive',
  share_not_found: 'notes.shareErrInactive',
  email_unverified: 'notes.shareErrUnverified',
  not_signed_in: 'notes.shareErrSignIn',
  not_loaded: 'notes.shareNotLoaded',
  note_missing: 'notes.shareErrNoteMissing',
  rate_limited: 'notes.shareErrRate',
  network: 'notes.shareErrNetwork',
}

/** The text shown for a failed share action. */
export function shareErrorText(err: unknown): string {
  return t(ERROR_KEYS[shareErrorCode(err)] ?? 'notes.shareErrGeneric')
}

/** A date with the locale's medium date and short time ('' when it does not parse). */
export function shareDate(iso: string | null | undefined): string {
  const ms = iso ? Date.parse(iso) : NaN
  return Number.isFinite(ms) ? new Date(ms).toLocaleString(localeTag.value, { dateStyle: 'medium', timeStyle: 'short' }) : ''
}

export type ShareNotice = { type: 'success' | 'error'; text: string }

/**
 * The row actions of both share views. Each runs with its share id as the
 * busy marker, reports its result through `report` and reloads the list.
 */
export function useShareActions(reload: () => Promise<void>, report: (n: ShareNotice) => void) {
  const store = useNotesStore()
  const busy = ref<string | null>(null)

  async function run(shareId: string, work: () => Promise<unknown>, done: MessageKey): Promise<boolean> {
    if (busy.value) return false
    busy.value = shareId
    try {
      await work()
      report({ type: 'success', text: t(done) })
      return true
    } catch (err) {
      report({ type: 'error', text: shareErrorText(err) })
      return false
    } finally {
      busy.value = null
      await reload().catch(() => undefined)
    }
  }

  return {
    busy,
    update: (noteId: string, shareId: string) => run(shareId, () => store.updateShare(noteId, shareId), 'notes.shareUpdated'),
    revoke: (shareId: string) => run(shareId, () => store.revokeShare(shareId), 'notes.shareRevoked'),
    forget: (shareId: string) => run(shareId, () => store.forgetShare(shareId), 'notes.sharesForgotten'),
    async copy(url: string): Promise<void> {
      const ok = await copyText(url)
      report(ok ? { type: 'success', text: t('notes.shareCopied') } : { type: 'error', text: t('common.copyFailed') })
    },
  }
}

/** Shows a result as a notice of the notes plugin. */
export function notifyShare(n: ShareNotice): void {
  notesContext()?.notify({ type: n.type, title: n.text })
}
