// The browser mock's stand-in for the native key commands, on Web Crypto: the
// same arguments, answer shapes and error texts (key check and proof are the
// same HMAC-SHA256 labels; "unwrap_failed" for a wrong password or recovery
// key). A browser has no Argon2, so the key derivations are PBKDF2-SHA256
// here: wrapped keys of the mock do not open in the desktop program. The data
// key and its "stored" copies live in this mock backend's memory only, never
// in the page's storage, so a reload leaves the key locked.
import type { DecryptedItem, KeyCheck, PasswordWrap, RecoveryKit } from '../commands'
import type { MockDatabases } from './sqlite'
import type { MockHandlers } from './types'

const LOCKED = 'E2EE chưa mở khoá'
const CHECK_LABEL = 'zelk-e2ee-key-check-v1'
const PROOF_LABEL = 'zelk-e2ee-key-proof-v1'
const ITERATIONS = 20_000
const NONCE = 12
const TAG = 16

interface KeyState {
  key: Uint8Array | null
  stored: Map<string, string>
}
const states = new WeakMap<MockDatabases, KeyState>()
function state(d: MockDatabases): KeyState {
  let s = states.get(d)
  if (!s) {
    s = { key: null, stored: new Map() }
    states.set(d, s)
  }
  return s
}

const enc = new TextEncoder()
const hex = (b: Uint8Array) => [...b].map((x) => x.toString(16).padStart(2, '0')).join('')
const b64 = (b: Uint8Array) => btoa(String.fromCharCode(...b))
const random = (n: number) => crypto.getRandomValues(new Uint8Array(n))

function fromHex(s: string): Uint8Array {
  if (s.length % 2 !== 0 || !/^[0-9a-fA-F]*$/.test(s)) throw 'Invalid hex'
  return Uint8Array.from(s.match(/../g) ?? [], (x) => parseInt(x, 16))
}

function fromB64(s: string): Uint8Array {
  if (!/^[A-Za-z0-9+/]*={0,2}$/.test(s) || s.length % 4 !== 0) throw 'Invalid base64'
  return Uint8Array.from(atob(s), (c) => c.charCodeAt(0))
}

function text(a: Record<string, unknown>, cmd: string, key: string): string {
  const v = a[key]
  if (v === undefined || v === null) throw `command ${cmd} missing required key ${key}`
  if (typeof v !== 'string') throw `invalid args \`${key}\` for command \`${cmd}\`: expected a string`
  return v
}

async function pbkdf2(secret: string, salt: Uint8Array): Promise<Uint8Array> {
  const base = await crypto.subtle.importKey('raw', enc.encode(secret), 'PBKDF2', false, ['deriveBits'])
  const bits = await crypto.subtle.deriveBits({ name: 'PBKDF2', hash: 'SHA-256', salt: salt as BufferSource, iterations: ITERATIONS }, base, 256)
  return new Uint8Array(bits)
}

async function hmacHex(key: Uint8Array, label: string): Promise<string> {
  const k = await crypto.subtle.importKey('raw', key as BufferSource, { name: 'HMAC', hash: 'SHA-256' }, false, ['sign'])
  return hex(new Uint8Array(await crypto.subtle.sign('HMAC', k, enc.encode(label))))
}

async function keyCheck(key: Uint8Array): Promise<KeyCheck> {
  return { key_check: await hmacHex(key, CHECK_LABEL), key_proof: await hmacHex(key, PROOF_LABEL) }
}

async function seal(key: Uint8Array, plain: Uint8Array): Promise<string> {
  const k = await crypto.subtle.importKey('raw', key as BufferSource, 'AES-GCM', false, ['encrypt'])
  const nonce = random(NONCE)
  const ct = new Uint8Array(await crypto.subtle.encrypt({ name: 'AES-GCM', iv: nonce }, k, plain as BufferSource))
  const out = new Uint8Array(NONCE + ct.length)
  out.set(nonce)
  out.set(ct, NONCE)
  return b64(out)
}

/** Opens nonce ‖ ciphertext ‖ tag; null when the tag fails. */
async function open(key: Uint8Array, sealed: Uint8Array): Promise<Uint8Array | null> {
  const k = await crypto.subtle.importKey('raw', key as BufferSource, 'AES-GCM', false, ['decrypt'])
  try {
    const iv = sealed.slice(0, NONCE)
    return new Uint8Array(await crypto.subtle.decrypt({ name: 'AES-GCM', iv }, k, sealed.slice(NONCE)))
  } catch {
    return null
  }
}

function install(d: MockDatabases, key: Uint8Array, userId: string): Promise<KeyCheck> {
  const s = state(d)
  s.key = key
  s.stored.set(userId, hex(key))
  return keyCheck(key)
}

function held(d: MockDatabases): Uint8Array {
  const k = state(d).key
  if (!k) throw LOCKED
  return k
}

async function wrapUnder(secret: string, key: Uint8Array) {
  const salt = random(16)
  return { salt: b64(salt), wrapped: await seal(await pbkdf2(secret, salt), key) }
}

async function unwrapUnder(secret: string, saltB64: string, wrappedB64: string): Promise<Uint8Array> {
  let salt: Uint8Array
  try {
    salt = fromB64(saltB64)
  } catch (e) {
    throw `Invalid salt: ${String(e)}`
  }
  if (salt.length < 16) throw 'Salt quá ngắn'
  let wrapped: Uint8Array
  try {
    wrapped = fromB64(wrappedB64)
  } catch (e) {
    throw `Invalid wrapped key: ${String(e)}`
  }
  if (wrapped.length < NONCE) throw 'Wrapped key quá ngắn'
  const key = wrapped.length < NONCE + TAG ? null : await open(await pbkdf2(secret, salt), wrapped)
  if (!key) throw 'unwrap_failed'
  if (key.length !== 32) throw 'Wrapped key sai độ dài'
  return key
}

const BASE32 = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567'
function base32(b: Uint8Array): string {
  let bits = 0
  let value = 0
  let out = ''
  for (const byte of b) {
    value = (value << 8) | byte
    bits += 8
    while (bits >= 5) {
      out += BASE32[(value >>> (bits - 5)) & 31]
      bits -= 5
    }
  }
  if (bits > 0) out += BASE32[(value << (5 - bits)) & 31]
  return out
}
const normaliseRecovery = (rk: string) => rk.replace(/[^A-Za-z0-9]/g, '').toUpperCase()

function dataKey(a: Record<string, unknown>, cmd: string): Uint8Array {
  const k = fromHex(text(a, cmd, 'keyHex'))
  if (k.length !== 32) throw 'Key must be 32 bytes'
  return k
}

async function decryptOne(key: Uint8Array, item: unknown): Promise<string> {
  if (typeof item !== 'string') throw 'Invalid base64'
  const bytes = fromB64(item)
  if (bytes.length < NONCE) throw 'Ciphertext too short'
  const plain = bytes.length < NONCE + TAG ? null : await open(key, bytes)
  if (!plain) throw 'Decryption failed'
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(plain)
  } catch {
    throw 'Invalid UTF-8'
  }
}

export const E2EE_COMMANDS = {
  generate_crypto_salt: () => b64(random(32)),
  derive_master_key: async (a) => hex(await pbkdf2(text(a, 'derive_master_key', 'password'), enc.encode(text(a, 'derive_master_key', 'salt')))),
  e2ee_generate: (a, d) => install(d, random(32), text(a, 'e2ee_generate', 'userId')),
  async e2ee_unlock_v1(a, d) {
    const key = await pbkdf2(text(a, 'e2ee_unlock_v1', 'password'), enc.encode(text(a, 'e2ee_unlock_v1', 'salt')))
    return install(d, key, text(a, 'e2ee_unlock_v1', 'userId'))
  },
  async e2ee_unlock_v2(a, d) {
    const c = 'e2ee_unlock_v2'
    const key = await unwrapUnder(text(a, c, 'password'), text(a, c, 'kdfSalt'), text(a, c, 'wrappedDek'))
    return install(d, key, text(a, c, 'userId'))
  },
  async e2ee_wrap_with_password(a, d): Promise<PasswordWrap> {
    const password = text(a, 'e2ee_wrap_with_password', 'password')
    const key = held(d)
    const { salt, wrapped } = await wrapUnder(password, key)
    return { kdf_salt: salt, wrapped_dek: wrapped, ...(await keyCheck(key)) }
  },
  async e2ee_restore(a, d) {
    const s = state(d)
    const stored = s.stored.get(text(a, 'e2ee_restore', 'userId'))
    if (stored === undefined) return null
    const key = fromHex(stored)
    if (key.length !== 32) throw 'Key sai độ dài'
    s.key = key
    return keyCheck(key)
  },
  e2ee_lock(a, d) {
    const s = state(d)
    s.key = null
    if (typeof a.userId === 'string') s.stored.delete(a.userId)
    return null
  },
  e2ee_status: (_a, d) => state(d).key !== null,
  async e2ee_create_recovery(_a, d): Promise<RecoveryKit> {
    const key = held(d)
    const rk = base32(random(32))
    const { salt, wrapped } = await wrapUnder(rk, key)
    return { recovery_key: rk.match(/.{1,4}/g)!.join('-'), rk_salt: salt, wrapped_dek_rk: wrapped, ...(await keyCheck(key)) }
  },
  async e2ee_unlock_recovery(a, d) {
    const c = 'e2ee_unlock_recovery'
    const rk = normaliseRecovery(text(a, c, 'recoveryKey'))
    const key = await unwrapUnder(rk, text(a, c, 'rkSalt'), text(a, c, 'wrappedDekRk'))
    return install(d, key, text(a, c, 'userId'))
  },
  encrypt_payload: async (a) => seal(dataKey(a, 'encrypt_payload'), enc.encode(text(a, 'encrypt_payload', 'plaintext'))),
  decrypt_payload: async (a) => decryptOne(dataKey(a, 'decrypt_payload'), text(a, 'decrypt_payload', 'ciphertextB64')),
  async encrypt_payloads(a, d) {
    const key = held(d)
    const items = a.plaintexts
    if (!Array.isArray(items)) throw 'invalid args `plaintexts` for command `encrypt_payloads`: expected an array'
    return Promise.all(items.map((p) => seal(key, enc.encode(String(p)))))
  },
  async decrypt_payloads(a, d): Promise<DecryptedItem[]> {
    const key = held(d)
    const items = a.ciphertexts
    if (!Array.isArray(items)) throw 'invalid args `ciphertexts` for command `decrypt_payloads`: expected an array'
    return Promise.all(
      items.map(async (c) => {
        try {
          return { ok: true, value: await decryptOne(key, c), error: null }
        } catch (e) {
          return { ok: false, value: null, error: String(e) }
        }
      }),
    )
  },
} satisfies MockHandlers<
  | 'generate_crypto_salt'
  | 'derive_master_key'
  | 'e2ee_generate'
  | 'e2ee_unlock_v1'
  | 'e2ee_unlock_v2'
  | 'e2ee_wrap_with_password'
  | 'e2ee_restore'
  | 'e2ee_lock'
  | 'e2ee_status'
  | 'e2ee_create_recovery'
  | 'e2ee_unlock_recovery'
  | 'encrypt_payload'
  | 'decrypt_payload'
  | 'encrypt_payloads'
  | 'decrypt_payloads'
>

/**
 * The session token commands: the browser path of the cloud client keeps its
 * token in the page, so the mock's token only answers the commands' shapes.
 */
const tokens = new WeakMap<MockDatabases, string>()
export const AUTH_TOKEN_COMMANDS = {
  auth_token_load: (_a, d) => tokens.has(d),
  auth_token_import(a, d) {
    const token = typeof a.token === 'string' ? a.token.trim() : ''
    if (token === '' || enc.encode(token).length > 4096) throw 'token không hợp lệ'
    tokens.set(d, token)
    return null
  },
  auth_token_clear(_a, d) {
    tokens.delete(d)
    return null
  },
} satisfies MockHandlers<'auth_token_load' | 'auth_token_import' | 'auth_token_clear'>
