// The key half of the account store: when to unlock the end-to-end data key
// (after each sign-in, at start, with the recovery key), which key material
// the account gets, and the flags that tell sync whether it may run. The
// native side holds the key; passwords pass through here to a command and are
// kept no longer than the one pending recovery unlock needs.
import type { Ref } from 'vue'
import { errorText, invoke } from '@/native'
import type { KeyCheck } from '@/native/commands'
import { t } from '@/i18n'
import { createLogger } from '@/services/logger'
import { CLOUD_API_BASE, apiHeaders, cloudApi, cloudFetch } from '@/services/cloud/client'
import { readUser, userIdOf, type CloudUser } from '@/services/cloud/user'

const log = createLogger('Auth')

export interface KeyState {
  user: Ref<CloudUser | null>
  cryptoUnlocked: Ref<boolean>
  needsRecovery: Ref<boolean>
  keyMismatch: Ref<boolean>
  setUser(u: CloudUser | null): void
}

const SALT_PREFIX = 'salt_v1:'
const nonEmpty = (v: unknown): v is string => typeof v === 'string' && v !== ''

export function createKeyClient(s: KeyState) {
  /** The password typed at the sign-in whose version-2 unwrap failed; used once. */
  let pendingRecoveryPassword: string | null = null

  async function cachedSalt(userId: string): Promise<string | null> {
    try {
      const v = await invoke('app_meta_get', { scope: 'crypto', key: SALT_PREFIX + userId })
      return nonEmpty(v) ? v : null
    } catch {
      return null
    }
  }

  async function cacheSalt(userId: string, salt: string): Promise<void> {
    try {
      await invoke('app_meta_set', { scope: 'crypto', key: SALT_PREFIX + userId, value: salt })
    } catch (err) {
      log.warn('caching crypto salt failed:', errorText(err))
    }
  }

  /** Compares with the account's key check, or publishes ours when it has none (409: another key). */
  async function keyCheck(kc: KeyCheck, server: unknown): Promise<void> {
    if (nonEmpty(server)) {
      s.keyMismatch.value = server !== kc.key_check
      return
    }
    try {
      const res = await cloudFetch(`${CLOUD_API_BASE}/auth/key-check`, {
        method: 'PUT',
        headers: apiHeaders(),
        body: JSON.stringify({ e2ee_key_check: kc.key_check }),
      })
      if (res.status === 409) s.keyMismatch.value = true
      else if (res.ok) {
        s.keyMismatch.value = false
        if (s.user.value) s.setUser({ ...s.user.value, e2ee_key_check: kc.key_check })
      }
    } catch {
      /* unreachable: the flag stays as it was */
    }
  }

  async function markUnlocked(kc: KeyCheck, rec: CloudUser | null): Promise<void> {
    s.cryptoUnlocked.value = true
    s.needsRecovery.value = false
    await keyCheck(kc, s.user.value?.e2ee_key_check ?? rec?.e2ee_key_check)
  }

  /** Sends new key material with the password that authorises it; the answer's user replaces ours. */
  async function putKeyMaterial(body: Record<string, unknown>): Promise<void> {
    const ans = await cloudApi('/auth/e2ee', { method: 'PUT', body: JSON.stringify(body) })
    const u = readUser(ans.user)
    if (u) s.setUser(u)
  }

  async function rewrapUnder(password: string): Promise<void> {
    const w = await invoke('e2ee_wrap_with_password', { password })
    await putKeyMaterial({
      current_password: password,
      kdf_salt: w.kdf_salt,
      wrapped_dek: w.wrapped_dek,
      key_check: w.key_check,
      key_proof: w.key_proof,
    })
  }

  async function migrateToV2(password: string): Promise<void> {
    try {
      try {
        await invoke('db_snapshot', { label: 'e2ee-v2' })
      } catch (err) {
        log.warn('db_snapshot before E2EE v2 migration failed:', errorText(err))
      }
      await rewrapUnder(password)
    } catch (err) {
      log.warn('Migrating the E2EE key to v2 failed — will retry at the next sign-in:', errorText(err))
    }
  }

  /** After a sign-in: version 2 unwraps the account's key, version 1 derives it (then migrates). Never fails. */
  async function unlockAfterSignIn(password: string, email: string, answerUser: CloudUser | null): Promise<void> {
    const rec: CloudUser = { ...(answerUser ?? {}), ...(s.user.value ?? {}) }
    const userId = userIdOf(rec)
    try {
      const version = Number(rec.e2ee_version ?? 1)
      if (version >= 2 && nonEmpty(rec.e2ee_wrapped_dek) && nonEmpty(rec.e2ee_kdf_salt)) {
        let kc: KeyCheck
        try {
          kc = await invoke('e2ee_unlock_v2', { password, kdfSalt: rec.e2ee_kdf_salt, wrappedDek: rec.e2ee_wrapped_dek, userId })
        } catch (err) {
          if (!errorText(err).includes('unwrap_failed')) throw err
          s.cryptoUnlocked.value = false
          s.needsRecovery.value = true
          s.keyMismatch.value = true
          pendingRecoveryPassword = password
          return
        }
        await markUnlocked(kc, rec)
        return
      }
      let salt = await cachedSalt(userId)
      if (!salt && nonEmpty(rec.crypto_salt)) {
        salt = rec.crypto_salt
        void cacheSalt(userId, salt)
      }
      const kc = await invoke('e2ee_unlock_v1', { password, salt: salt ?? email, userId })
      await markUnlocked(kc, rec)
      if (!s.keyMismatch.value) await migrateToV2(password)
    } catch (err) {
      log.warn('Unlocking the E2EE key failed:', errorText(err))
    }
  }

  /**
   * At start: brings the stored key back. With `defer` the key check waits
   * for the caller (the profile is not confirmed online yet). Null: nothing stored.
   */
  async function restoreKey(defer: boolean): Promise<KeyCheck | null> {
    const u = s.user.value
    if (!u || u.id === undefined || u.id === null) return null
    try {
      const kc = await invoke('e2ee_restore', { userId: userIdOf(u) })
      if (!kc) return null
      if (defer) {
        s.cryptoUnlocked.value = true
        s.needsRecovery.value = false
      } else {
        await markUnlocked(kc, u)
      }
      return kc
    } catch (err) {
      log.warn('e2ee_restore failed:', errorText(err))
      return null
    }
  }

  /** Opens the account's key with its recovery key, then wraps it under the password again. */
  async function unlockWithRecoveryKey(recoveryKey: string, password?: string): Promise<void> {
    const u = s.user.value
    if (!u || !nonEmpty(u.e2ee_wrapped_dek_rk) || !nonEmpty(u.e2ee_rk_salt)) throw new Error(t('accountKey.noRk'))
    let kc: KeyCheck
    try {
      kc = await invoke('e2ee_unlock_recovery', {
        recoveryKey,
        rkSalt: u.e2ee_rk_salt,
        wrappedDekRk: u.e2ee_wrapped_dek_rk,
        userId: userIdOf(u),
      })
    } catch (err) {
      throw new Error(errorText(err).includes('unwrap_failed') ? t('accountKey.badRk') : errorText(err))
    }
    await markUnlocked(kc, u)
    const pw = password || pendingRecoveryPassword
    pendingRecoveryPassword = null
    if (pw) await rewrapUnder(pw)
  }

  /** A new recovery key for the account (replacing any old one); shown to the user once. */
  async function createRecoveryKey(currentPassword: string): Promise<string> {
    if (!s.cryptoUnlocked.value) throw new Error(t('accountKey.locked'))
    // A key the account does not know: a recovery key of it would open none of the synced data.
    if (s.keyMismatch.value) throw new Error(t('accountKey.mismatchNoRk'))
    const kit = await invoke('e2ee_create_recovery')
    await putKeyMaterial({
      current_password: currentPassword,
      rk_salt: kit.rk_salt,
      wrapped_dek_rk: kit.wrapped_dek_rk,
      key_check: kit.key_check,
      key_proof: kit.key_proof,
    })
    return kit.recovery_key
  }

  /** The key material a password change carries, when the key is unlocked. */
  async function passwordChangeMaterial(newPassword: string): Promise<Record<string, string> | null> {
    if (!s.cryptoUnlocked.value) return null
    const w = await invoke('e2ee_wrap_with_password', { password: newPassword })
    return { e2ee_kdf_salt: w.kdf_salt, e2ee_wrapped_dek: w.wrapped_dek, e2ee_key_proof: w.key_proof }
  }

  /** Forgets the key; with a user id the stored copy too. */
  async function lock(userId: string | null, what: string): Promise<void> {
    try {
      await invoke('e2ee_lock', { userId })
    } catch (err) {
      log.warn(`${what}:`, errorText(err))
    }
  }

  function clearKeyState(): void {
    s.cryptoUnlocked.value = false
    s.needsRecovery.value = false
    s.keyMismatch.value = false
    pendingRecoveryPassword = null
  }

  return {
    unlockAfterSignIn,
    restoreKey,
    keyCheck,
    cacheSalt,
    unlockWithRecoveryKey,
    createRecoveryKey,
    passwordChangeMaterial,
    lock,
    clearKeyState,
  }
}
