// Checked by the type check only (never run): message-key uses that must be refused.
import { t, translateText } from '@/i18n'
import type { Messages } from '@/i18n/keys'

export function refusedKeys(): string[] {
  return [
    // @ts-expect-error a key no catalogue has
    t('no.such.key'),
    // @ts-expect-error a key built from an unchecked text
    t(`priority.${String(Math.random())}`),
  ]
}

// @ts-expect-error a translation that lacks a key of its English twin
export const missing: Messages<{ 'x.a': string; 'x.b': string }> = { 'x.a': 'A' }
// @ts-expect-error a translation with a key its English twin does not have
export const extra: Messages<{ 'x.a': string }> = { 'x.a': 'A', 'x.b': 'B' }

export function acceptedKeys(level: 'low' | 'high'): string[] {
  return [t('app.open'), t(`priority.${level}`), translateText('plugin.defined.key')]
}
