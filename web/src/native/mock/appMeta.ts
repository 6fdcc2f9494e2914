// Which app_meta entries the interface may write: the same policy the native
// command applies, so the browser mock refuses what the program refuses.
export type AppMetaWriteClass = 'writable' | 'write-once' | 'refused'

const utf8 = new TextEncoder()

const SYNC_KEYS: Record<string, AppMetaWriteClass> = {
  paused: 'writable',
  last_sync_at: 'writable',
  last_revision: 'writable',
  device_id: 'write-once',
}

export function appMetaWritePolicy(scope: string, key: string): AppMetaWriteClass {
  switch (scope) {
    case 'crypto':
      return key.startsWith('salt_v1:') && utf8.encode(key).length <= 80 ? 'write-once' : 'refused'
    case 'sync':
      return Object.hasOwn(SYNC_KEYS, key) ? SYNC_KEYS[key]! : 'refused'
    case 'auth':
      return key === 'profile_cache' ? 'writable' : 'refused'
    case 'workspace':
      // The notice of a replaced workspace, cleared once shown.
      return key === 'replaced' ? 'writable' : 'refused'
    default:
      return 'refused'
  }
}
