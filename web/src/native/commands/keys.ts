// Commands of keys and encryption: payload encryption, the end-to-end data
// key, the credential store and the app lock.
import type { CommandSpec, NoArgs } from './types'

export interface KeyCheck {
  key_check: string
  key_proof: string
}

export interface PasswordWrap extends KeyCheck {
  kdf_salt: string
  wrapped_dek: string
}

export interface RecoveryKit extends KeyCheck {
  recovery_key: string
  rk_salt: string
  wrapped_dek_rk: string
}

export interface DecryptedItem {
  ok: boolean
  value: string | null
  error: string | null
}

/** The answer of every PIN check. */
export interface PinCheck {
  ok: boolean
  retryAfterMs: number
  attemptsLeft: number
}

export interface AppLockStatus {
  enabled: boolean
  idleMinutes: number
  lockOnStart: boolean
  lockOnHide: boolean
  biometric: boolean
  biometricAvailable: boolean
  retryAfterMs: number
}

export interface KeyCommands {
  encrypt_payload: CommandSpec<{ keyHex: string; plaintext: string }, string>
  decrypt_payload: CommandSpec<{ keyHex: string; ciphertextB64: string }, string>
  /** With the unlocked data key: one ciphertext per plaintext, in order. */
  encrypt_payloads: CommandSpec<{ plaintexts: string[] }, string[]>
  decrypt_payloads: CommandSpec<{ ciphertexts: string[] }, DecryptedItem[]>
  generate_crypto_salt: CommandSpec<NoArgs, string>
  /** The version-1 master key as 64 lower-case hex digits. */
  derive_master_key: CommandSpec<{ password: string; salt: string }, string>

  e2ee_generate: CommandSpec<{ userId: string }, KeyCheck>
  e2ee_unlock_v1: CommandSpec<{ password: string; salt: string; userId: string }, KeyCheck>
  e2ee_unlock_v2: CommandSpec<{ password: string; kdfSalt: string; wrappedDek: string; userId: string }, KeyCheck>
  e2ee_wrap_with_password: CommandSpec<{ password: string }, PasswordWrap>
  e2ee_restore: CommandSpec<{ userId: string }, KeyCheck | null>
  e2ee_lock: CommandSpec<{ userId?: string | null }>
  e2ee_status: CommandSpec<NoArgs, boolean>
  e2ee_create_recovery: CommandSpec<NoArgs, RecoveryKit>
  e2ee_unlock_recovery: CommandSpec<
    { recoveryKey: string; rkSalt: string; wrappedDekRk: string; userId: string },
    KeyCheck
  >

  keychain_set: CommandSpec<{ service: string; account: string; secret: string }>
  keychain_get: CommandSpec<{ service: string; account: string }, string | null>
  keychain_delete: CommandSpec<{ service: string; account: string }>
  /** Shows the desktop's unlock prompt for the keyring; answers whether it is unlocked now. */
  keychain_unlock: CommandSpec<NoArgs, boolean>

  applock_status: CommandSpec<NoArgs, AppLockStatus>
  applock_enable: CommandSpec<
    { pin: string; idleMinutes: number; lockOnStart: boolean; lockOnHide: boolean },
    AppLockStatus
  >
  applock_verify: CommandSpec<{ pin: string }, PinCheck>
  applock_change_pin: CommandSpec<{ current: string; newPin: string }, PinCheck>
  applock_update_settings: CommandSpec<
    { idleMinutes: number; lockOnStart: boolean; lockOnHide: boolean; biometric: boolean },
    AppLockStatus
  >
  applock_disable: CommandSpec<{ pin: string }, PinCheck>
  applock_reset: CommandSpec
  applock_biometric_unlock: CommandSpec<{ reason: string }, boolean>
  applock_biometric_available: CommandSpec<NoArgs, boolean>
}
