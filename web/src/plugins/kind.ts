// What kind of plugin a registry row is, for its badge and for whether
// enabling it asks the user first. An id under "com.zelk." can be chosen by
// any package, so it counts as the maker's own only with a verified
// signature; every other installed plugin is independent: its signature
// badge is shown and enabling it goes through the consent dialog.
import type { PluginBundle } from '@/native/commands'
import { REAL_BUILTIN_IDS } from './builtinManifests'

export type PluginKind = 'builtin' | 'official' | 'independent'
export type SignatureStatus = PluginBundle['signatureStatus']

export const OFFICIAL_PREFIX = 'com.zelk.'

/** Whether the maker vouches for a plugin's code: a built-in feature, or code whose signature it verified. */
export const makerVouches = (id: string, status: SignatureStatus | undefined | null): boolean => REAL_BUILTIN_IDS.has(id) || status === 'verified'

export function pluginKind(id: string, status: SignatureStatus | undefined | null): PluginKind {
  if (REAL_BUILTIN_IDS.has(id)) return 'builtin'
  if (id.startsWith(OFFICIAL_PREFIX) && status === 'verified') return 'official'
  return 'independent'
}
