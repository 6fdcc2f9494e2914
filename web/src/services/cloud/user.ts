// The account record of the cloud answers, as far as the interface reads it,
// and the check every answer passes before it becomes the store's user.
export interface CloudUser {
  id?: string | number | null
  name?: string | null
  email?: string | null
  avatar_url?: string | null
  bio?: string | null
  created_at?: string | null
  mfa_enabled?: boolean
  crypto_salt?: string | null
  has_recovery_key?: boolean
  e2ee_version?: number | null
  e2ee_kdf_salt?: string | null
  e2ee_wrapped_dek?: string | null
  e2ee_rk_salt?: string | null
  e2ee_wrapped_dek_rk?: string | null
  e2ee_key_check?: string | null
}

const TEXT_FIELDS = [
  'name', 'email', 'avatar_url', 'bio', 'created_at', 'crypto_salt', 'e2ee_kdf_salt', 'e2ee_wrapped_dek',
  'e2ee_rk_salt', 'e2ee_wrapped_dek_rk', 'e2ee_key_check',
] as const

/**
 * A user record out of a server answer, or null when it is not an object.
 * Fields of the wrong type are dropped, so nothing downstream reads a number
 * as a salt or an object as a name.
 */
export function readUser(v: unknown): CloudUser | null {
  if (v === null || typeof v !== 'object' || Array.isArray(v)) return null
  const r = v as Record<string, unknown>
  const out: CloudUser = {}
  if (typeof r.id === 'string' || (typeof r.id === 'number' && Number.isFinite(r.id))) out.id = r.id
  for (const f of TEXT_FIELDS) if (typeof r[f] === 'string') out[f] = r[f]
  if (typeof r.mfa_enabled === 'boolean') out.mfa_enabled = r.mfa_enabled
  if (typeof r.has_recovery_key === 'boolean') out.has_recovery_key = r.has_recovery_key
  if (typeof r.e2ee_version === 'number' && Number.isFinite(r.e2ee_version)) out.e2ee_version = r.e2ee_version
  return out
}

/** The user id the native key commands take: the id as text, "default" without one. */
export function userIdOf(u: CloudUser | null | undefined): string {
  return u?.id === undefined || u?.id === null ? 'default' : String(u.id)
}
