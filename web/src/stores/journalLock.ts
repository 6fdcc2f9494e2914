// The journal lock: the journal behind the app-lock PIN, engaged while the
// setting is on and the app lock is on (or its state is not known yet), open
// after a PIN until the chosen minutes have passed since the last journal
// view was left. Views that show journal content hold it while open.
import { defineStore } from 'pinia'
import { computed, getCurrentInstance, onActivated, onBeforeUnmount, onDeactivated, onMounted, ref, watch } from 'vue'
import { t } from '@/i18n'
import { invoke } from '@/native'
import { peekPluginSetting, readPluginSetting, writePluginSetting } from '@/plugins/settings'
import { useAppLockStore, verifyPin } from './appLock'
import { useLinksStore } from './links'

export const JOURNAL_PLUGIN_ID = 'com.zelk.journal'
export const LOCK_AFTER_CHOICES = [0, 5, 15, 60] as const

export const normalizeLockAfter = (v: unknown): number => ((LOCK_AFTER_CHOICES as readonly unknown[]).includes(v) ? (v as number) : 5)

let clock: () => number = () => Date.now()
/** The clock the relock uses (tests). */
export function setJournalLockClock(now: () => number): void {
  clock = now
}

export const useJournalLockStore = defineStore('journalLock', () => {
  const app = useAppLockStore()
  const lockEnabled = ref(peekPluginSetting(JOURNAL_PLUGIN_ID, 'lockEnabled') === true)
  const lockAfterMinutes = ref(normalizeLockAfter(peekPluginSetting(JOURNAL_PLUGIN_ID, 'lockAfterMinutes')))
  const unlocked = ref(false)
  const holders = ref(0)
  const busy = ref(false)
  const error = ref('')
  const retryUntil = ref(0)
  const attemptsLeft = ref<number | null>(null)
  let leftAt = 0
  let timer: ReturnType<typeof setTimeout> | null = null

  const active = computed(() => lockEnabled.value && (!app.ready || app.enabled))
  const locked = computed(() => active.value && !unlocked.value)
  const biometric = computed(() => app.status.biometric)
  /** The app lock is known to be on (the journal lock can take effect). */
  const appLockEnabled = computed(() => app.ready && app.enabled)

  function stopTimer() {
    if (timer) clearTimeout(timer)
    timer = null
  }
  function relock() {
    stopTimer()
    leftAt = 0
    unlocked.value = false
    error.value = ''
    attemptsLeft.value = null
  }
  function startRelockTimer() {
    if (!unlocked.value) return
    stopTimer()
    leftAt = clock()
    if (lockAfterMinutes.value <= 0) relock()
    else timer = setTimeout(relock, lockAfterMinutes.value * 60_000)
  }
  function markUnlocked() {
    unlocked.value = true
    error.value = ''
    attemptsLeft.value = null
    if (holders.value === 0) startRelockTimer()
  }
  function checkExpiry() {
    if (unlocked.value && holders.value === 0 && leftAt > 0 && clock() - leftAt >= lockAfterMinutes.value * 60_000) relock()
  }

  async function unlock(pin: string): Promise<boolean> {
    if (!locked.value) return true
    if (!app.enabled) return false
    return verifyPin(pin, { busy, error, retryUntil, attemptsLeft }, () => clock(), markUnlocked)
  }

  async function unlockWithBiometric(): Promise<boolean> {
    if (!locked.value) return true
    if (!biometric.value || busy.value) return false
    try {
      if (!(await invoke('applock_biometric_unlock', { reason: t('journal.lockBioReason') }))) return false
      markUnlocked()
      return true
    } catch {
      return false
    }
  }

  function acquire() {
    checkExpiry()
    holders.value += 1
    stopTimer()
    leftAt = 0
  }
  function release() {
    holders.value = Math.max(0, holders.value - 1)
    if (holders.value === 0) startRelockTimer()
  }

  async function refreshRetry() {
    try {
      const s = await invoke('applock_status')
      retryUntil.value = s.retryAfterMs > 0 ? clock() + s.retryAfterMs : 0
    } catch {
      /* the status stays as it was */
    }
  }

  async function load() {
    lockEnabled.value = (await readPluginSetting(JOURNAL_PLUGIN_ID, 'lockEnabled', false)) === true
    lockAfterMinutes.value = normalizeLockAfter(await readPluginSetting(JOURNAL_PLUGIN_ID, 'lockAfterMinutes', 5))
  }

  async function setSettings(s: { lockEnabled?: boolean; lockAfterMinutes?: number }) {
    if (locked.value) throw new Error(t('journal.lockUnlockFirst'))
    if (s.lockAfterMinutes !== undefined) {
      lockAfterMinutes.value = normalizeLockAfter(s.lockAfterMinutes)
      await writePluginSetting(JOURNAL_PLUGIN_ID, 'lockAfterMinutes', lockAfterMinutes.value)
    }
    if (s.lockEnabled !== undefined) {
      const turningOn = s.lockEnabled && !lockEnabled.value
      lockEnabled.value = s.lockEnabled
      await writePluginSetting(JOURNAL_PLUGIN_ID, 'lockEnabled', s.lockEnabled)
      if (turningOn) markUnlocked()
    }
  }

  // Links to journal entries show their snippets only while the journal is
  // open: the link lists read again whenever it locks or opens.
  watch(locked, () => useLinksStore().bump())

  // The app lock locking, or being known to be off, locks the journal again.
  watch(
    () => app.locked,
    (v) => v && relock(),
  )
  watch(
    () => app.ready && !app.enabled,
    (off) => off && relock(),
  )
  if (typeof document !== 'undefined') document.addEventListener('visibilitychange', () => document.visibilityState === 'visible' && checkExpiry())
  void load().catch(() => {})

  return {
    lockEnabled, lockAfterMinutes, unlocked, holders, busy, error, retryUntil, attemptsLeft, active, locked, biometric, appLockEnabled,
    unlock, unlockWithBiometric, acquire, release, relock, checkExpiry, refreshRetry, load, setSettings,
  }
})

/**
 * Whether journal content must stay hidden now (search, Today, links,
 * export, conflicts). When the lock's state cannot be known the answer is
 * locked: hiding a journal by mistake loses nothing, showing it would.
 */
export function isJournalLocked(): boolean {
  try {
    const s = useJournalLockStore()
    s.checkExpiry()
    return s.locked
  } catch {
    return true
  }
}

/** Holds the journal open while the calling view is shown (mounted or re-activated). */
export function useJournalHold(): void {
  if (!getCurrentInstance()) return
  const store = useJournalLockStore()
  let held = false
  const take = () => {
    if (held) return
    held = true
    store.acquire()
  }
  const give = () => {
    if (!held) return
    held = false
    store.release()
  }
  onMounted(take)
  onActivated(take)
  onDeactivated(give)
  onBeforeUnmount(give)
}
