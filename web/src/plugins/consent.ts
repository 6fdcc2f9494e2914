// The consent request shown before an independent plugin is enabled: the
// plugin's name, icon, signature status and requested permissions (read from
// its installed bundle), and the action that agreeing runs. One request at a
// time; a new one answers the pending caller with false first.
import { reactive } from 'vue'
import { invoke, errorText } from '@/native'
import { pluginSignatureStatuses } from './registry/loadState'
import type { SignatureStatus } from './kind'

export interface ConsentSubject {
  id: string
  name: string
  icon: string
}

/** A permission's reason by its name: none yet. */
const noReasons = (): Record<string, string> => ({})

export const consentState = reactive({
  open: false,
  id: '',
  name: '',
  icon: '',
  status: null as SignatureStatus | null,
  /** null while the bundle is being read. */
  permissions: null as string[] | null,
  /** The manifest's reason for each permission (control and direction marks removed). */
  reasons: noReasons(),
  /** The bundle could not be read. */
  error: '',
  enabling: false,
})

let pending: { agree: () => Promise<void>; resolve: (agreed: boolean) => void } | null = null

function settle(agreed: boolean): void {
  const p = pending
  pending = null
  consentState.open = false
  p?.resolve(agreed)
}

/**
 * The reasons a manifest gives, as texts a person reads: control, format and
 * direction characters go (a reason cannot fake another line or reverse what
 * follows), at most 300 characters each.
 */
export function readableReasons(given: unknown): Record<string, string> {
  const out: Record<string, string> = {}
  if (typeof given !== 'object' || given === null || Array.isArray(given)) return out
  for (const [name, text] of Object.entries(given as Record<string, unknown>)) {
    if (typeof text !== 'string') continue
    const clean = text.replace(/[\p{Cc}\p{Cf}]+/gu, ' ').trim().slice(0, 300)
    if (clean !== '') out[name] = clean
  }
  return out
}

/** What an installed plugin's package asks for, as last read from it: its permissions and the manifest's readable reasons. */
export interface DeclaredPermissions {
  permissions: string[]
  reasons: Record<string, string>
}

/** Plugin id → the permissions its installed package declares (filled whenever the package is read). */
export const pluginDeclaredPermissions = reactive(new Map<string, DeclaredPermissions>())

/** Records what a package just read declares; a bundle without a permission list forgets the old record. */
export function noteDeclaredPermissions(id: string, bundle: { permissions?: unknown; permissionReasons?: unknown }): void {
  if (!Array.isArray(bundle.permissions)) {
    pluginDeclaredPermissions.delete(id)
    return
  }
  const permissions = bundle.permissions.filter((p): p is string => typeof p === 'string')
  pluginDeclaredPermissions.set(id, { permissions, reasons: readableReasons(bundle.permissionReasons) })
}

async function readBundle(id: string): Promise<void> {
  try {
    const b = await invoke('read_plugin_bundle', { pluginId: id })
    pluginSignatureStatuses.set(id, b.signatureStatus)
    noteDeclaredPermissions(id, b)
    if (consentState.id !== id) return
    consentState.status = b.signatureStatus
    consentState.permissions = Array.isArray(b.permissions) ? b.permissions.filter((p) => typeof p === 'string') : []
    consentState.reasons = readableReasons(b.permissionReasons)
  } catch (err) {
    console.error(`[PluginManager] Could not read permissions for "${id}":`, err)
    if (consentState.id !== id) return
    consentState.error = errorText(err)
    consentState.permissions = []
  }
}

/**
 * Opens the dialog; `agree` runs when the user agrees (the dialog stays open,
 * marked as enabling, until it ends). Answers whether the user agreed.
 */
export function requestConsent(subject: ConsentSubject, agree: () => Promise<void>): Promise<boolean> {
  if (pending) settle(false)
  Object.assign(consentState, {
    open: true,
    id: subject.id,
    name: subject.name || subject.id,
    icon: subject.icon || '🧩',
    status: pluginSignatureStatuses.get(subject.id) ?? null,
    permissions: null,
    reasons: {},
    error: '',
    enabling: false,
  })
  const answer = new Promise<boolean>((resolve) => {
    pending = { agree, resolve }
  })
  void readBundle(subject.id)
  return answer
}

export async function agreeConsent(): Promise<void> {
  const p = pending
  if (!p || consentState.enabling) return
  consentState.enabling = true
  try {
    await p.agree()
  } catch (err) {
    console.error(`[PluginManager] Enable failed for "${consentState.id}":`, err)
  } finally {
    consentState.enabling = false
    if (pending === p) settle(true)
  }
}

/** Closes the dialog without enabling, unless enabling already runs. */
export function cancelConsent(): void {
  if (consentState.enabling) return
  settle(false)
}
