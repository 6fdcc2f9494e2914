// Application updates: the `update` store checks the release server through
// the native updater (on a schedule in the background, or when the user
// asks), holds the update it found, downloads and installs it with progress,
// and restarts. A check names the channel; the installation's lasting id is
// sent only while the user has telemetry on.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { t } from '@/i18n'
import { errorText, listen, process, updater, type UnlistenFn } from '@/native'
import type { UpdateFound } from '@/native/commands'
import { createLogger } from '@/services/logger'
import { failureOf, type FailureView } from '@/services/failures'
import { STORAGE_KEYS, readStored, writeStored } from '@/services/storage'
import { telemetryState } from '@/services/telemetry'

const log = createLogger('Updater')

export type UpdateChannel = 'stable' | 'beta'
export type UpdateStatus = 'idle' | 'checking' | 'available' | 'downloading' | 'up-to-date' | 'error'

export interface UpdateInfo {
  version: string
  body: string | null
  date: string | null
}

export const UP_TO_DATE_MS = 5000
export const ERROR_MS = 10_000

export function readChannel(): UpdateChannel {
  return readStored(STORAGE_KEYS.updateChannel) === 'beta' ? 'beta' : 'stable'
}

const INSTALL_ID = /^[A-Za-z0-9-]{8,64}$/

/** The stored installation id, or a new one stored now (a fresh one each time storage is unusable). */
export function installId(): string {
  const stored = readStored(STORAGE_KEYS.installId)
  if (stored !== null && INSTALL_ID.test(stored)) return stored
  const id = crypto.randomUUID()
  writeStored(STORAGE_KEYS.installId, id)
  return id
}

/** The headers of a check: the channel always, the install id only while telemetry is on. */
export function checkHeaders(channel: UpdateChannel, telemetryOn: boolean): Record<string, string> {
  return telemetryOn ? { 'X-Zelk-Channel': channel, 'X-Zelk-Install': installId() } : { 'X-Zelk-Channel': channel }
}

export type CheckOutcome = { upToDate: true } | { upToDate: false; failure: FailureView }

/** A failure shown by the update's own text, the raw one kept as its detail. */
function ownText(detail: string, text: string, kind: FailureView['kind'] = 'unknown'): FailureView {
  return { kind, text, detail, status: null }
}

/**
 * What a failed check means: no update for this platform counts as up to
 * date; a signature or the network have their own texts; anything else is
 * read by its kind (a time-out, TLS, the server's status …).
 */
export function classifyCheckError(text: string): CheckOutcome {
  if (text.includes('signature') || text.includes('sig')) return { upToDate: false, failure: ownText(text, t('updates.sigFailed')) }
  if (text.includes('network') || text.includes('connect') || text.includes('ECONNREFUSED'))
    return { upToDate: false, failure: ownText(text, t('updates.netFailed'), 'unreachable') }
  if (text.includes('No update') || /fallback platforms/i.test(text) || /platforms` object/i.test(text))
    return { upToDate: true }
  const failure = failureOf(text)
  return { upToDate: false, failure: failure.kind === 'unreachable' ? { ...failure, text: t('updates.netFailed') } : failure }
}

export function classifyInstallError(text: string): FailureView {
  return text.includes('signature') || text.includes('sig') ? ownText(text, t('updates.sigError')) : failureOf(text)
}

export const useUpdateStore = defineStore('update', () => {
  const channel = ref<UpdateChannel>(readChannel())
  const status = ref<UpdateStatus>('idle')
  const updateInfo = ref<UpdateInfo | null>(null)
  /** The last check's or installation's failure; `error` is its short text. */
  const failure = ref<FailureView | null>(null)
  const error = computed(() => failure.value?.text ?? null)
  const downloadedBytes = ref(0)
  const totalBytes = ref(0)
  const lastCheckedAt = ref(0)
  // The update the last check found, held outside the reactive state.
  let pending: UpdateFound | null = null
  // Each change of status gets a number; a delayed return to idle happens
  // only if nothing changed the status meanwhile.
  let generation = 0

  const hasUpdate = computed(() => updateInfo.value !== null)
  const newVersion = computed(() => updateInfo.value?.version ?? null)
  const isChecking = computed(() => status.value === 'checking')
  const isDownloading = computed(() => status.value === 'downloading')
  const progress = computed(() =>
    totalBytes.value > 0 ? Math.round((Math.min(downloadedBytes.value, totalBytes.value) / totalBytes.value) * 100) : 0,
  )

  function set(next: UpdateStatus): number {
    status.value = next
    return ++generation
  }
  function idleLater(from: UpdateStatus, ms: number): void {
    const mine = generation
    setTimeout(() => {
      if (generation === mine && status.value === from) set('idle')
    }, ms)
  }
  function upToDate(): void {
    set('up-to-date')
    idleLater('up-to-date', UP_TO_DATE_MS)
  }

  function setChannel(next: UpdateChannel): void {
    channel.value = next
    writeStored(STORAGE_KEYS.updateChannel, next)
    if (isDownloading.value) return
    pending = null
    updateInfo.value = null
    set('idle')
  }

  async function checkUpdate(interactive = true): Promise<void> {
    if (isChecking.value || isDownloading.value) return
    set('checking')
    failure.value = null
    try {
      const found = await updater.check(checkHeaders(channel.value, telemetryState.enabled))
      lastCheckedAt.value = Date.now()
      if (found) {
        pending = found
        updateInfo.value = { version: found.version, body: found.body ?? null, date: found.date ?? null }
        set('available')
      } else {
        upToDate()
      }
    } catch (err) {
      lastCheckedAt.value = Date.now()
      const text = errorText(err)
      if (!interactive) {
        log.warn('Background check failed:', text)
        set(updateInfo.value ? 'available' : 'idle')
        return
      }
      log.error('Error:', text)
      const outcome = classifyCheckError(text)
      if (outcome.upToDate) {
        upToDate()
        return
      }
      failure.value = outcome.failure
      set('error')
      idleLater('error', ERROR_MS)
    }
  }

  async function installUpdate(): Promise<void> {
    if (!hasUpdate.value || isDownloading.value) return
    set('downloading')
    downloadedBytes.value = 0
    totalBytes.value = 0
    failure.value = null
    let unlisten: UnlistenFn | null = null
    try {
      let found = pending
      if (!found) {
        found = await updater.check(checkHeaders(channel.value, telemetryState.enabled))
        if (!found) {
          updateInfo.value = null
          set('idle')
          return
        }
        pending = found
      }
      unlisten = await listen('updater://download', (e) => {
        const step = e.payload
        if (step?.event === 'Started') totalBytes.value = step.data?.contentLength ?? 0
        else if (step?.event === 'Progress') downloadedBytes.value += step.data?.chunkLength ?? 0
      })
      await updater.downloadAndInstall(found.rid)
      await process.restart()
    } catch (err) {
      const text = errorText(err)
      log.error('Install error:', text)
      failure.value = classifyInstallError(text)
      set('error')
      idleLater('error', ERROR_MS)
    } finally {
      unlisten?.()
    }
  }

  function dismiss(): void {
    set('idle')
    failure.value = null
    updateInfo.value = null
    pending = null
  }

  return {
    channel,
    status,
    updateInfo,
    error,
    failure,
    downloadedBytes,
    totalBytes,
    lastCheckedAt,
    hasUpdate,
    newVersion,
    isChecking,
    isDownloading,
    progress,
    setChannel,
    checkUpdate,
    installUpdate,
    dismiss,
  }
})

export const FIRST_CHECK_MS = 30_000
export const TICK_MS = 900_000
export const RECHECK_MS = 21_600_000

/**
 * The background checks: one 30 s after the start, then on every tick (15
 * minutes) and wake (the page shown again, the window focused) when the
 * schedule's last check began at least 6 hours ago. Answers the stop
 * function.
 */
export function startUpdateSchedule(now: () => number = Date.now): () => void {
  const store = useUpdateStore()
  let due = false
  let lastStarted: number | null = null
  const run = () => {
    if (store.isChecking || store.isDownloading) return
    lastStarted = now()
    void store.checkUpdate(false)
  }
  const tick = () => {
    if (!due) return
    if (lastStarted === null || now() - lastStarted >= RECHECK_MS) run()
  }
  const onVisible = () => {
    if (document.visibilityState === 'visible') tick()
  }
  const first = setTimeout(() => {
    due = true
    run()
  }, FIRST_CHECK_MS)
  const every = setInterval(tick, TICK_MS)
  document.addEventListener('visibilitychange', onVisible)
  window.addEventListener('focus', tick)
  return () => {
    clearTimeout(first)
    clearInterval(every)
    document.removeEventListener('visibilitychange', onVisible)
    window.removeEventListener('focus', tick)
  }
}
