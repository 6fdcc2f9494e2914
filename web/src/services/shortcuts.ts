// Shortcut texts ("Mod+Shift+L"): parsing, matching a key event, display.
export interface Shortcut {
  mod: boolean
  shift: boolean
  alt: boolean
  key: string
}

const MOD = new Set(['mod', 'ctrl', 'control', 'cmd', 'command', 'meta', '⌘'])
const SHIFT = new Set(['shift', '⇧'])
const ALT = new Set(['alt', 'option', 'opt', '⌥'])

export function isMac(): boolean {
  return typeof navigator !== 'undefined' && /Mac|iPhone|iPad/.test(navigator.platform || navigator.userAgent)
}

export function parseShortcut(text: string): Shortcut | null {
  const s: Shortcut = { mod: false, shift: false, alt: false, key: '' }
  // "Mod++" names the plus key itself.
  const parts = text.endsWith('++') ? [...text.slice(0, -2).split('+'), '+'] : text.split('+')
  for (const raw of parts) {
    const p = raw.trim().toLowerCase()
    if (p === '') continue
    if (MOD.has(p)) s.mod = true
    else if (SHIFT.has(p)) s.shift = true
    else if (ALT.has(p)) s.alt = true
    else s.key = p
  }
  return s.key ? s : null
}

export interface KeyLike {
  key: string
  code?: string
  ctrlKey: boolean
  metaKey: boolean
  shiftKey: boolean
  altKey: boolean
}

export function matchShortcut(e: KeyLike, text: string): boolean {
  const s = parseShortcut(text)
  if (!s) return false
  if ((e.ctrlKey || e.metaKey) !== s.mod || e.shiftKey !== s.shift || e.altKey !== s.alt) return false
  const code = (e.code ?? '').toLowerCase()
  return e.key.toLowerCase() === s.key || code === `key${s.key}` || code === `digit${s.key}`
}

const KEY_NAMES: Record<string, [string, string]> = {
  enter: ['↩', 'Enter'],
  escape: ['Esc', 'Esc'],
  esc: ['Esc', 'Esc'],
  backspace: ['⌫', 'Backspace'],
  delete: ['⌦', 'Del'],
  tab: ['⇥', 'Tab'],
  space: ['Space', 'Space'],
  arrowup: ['↑', '↑'],
  arrowdown: ['↓', '↓'],
  arrowleft: ['←', '←'],
  arrowright: ['→', '→'],
  up: ['↑', '↑'],
  down: ['↓', '↓'],
  left: ['←', '←'],
  right: ['→', '→'],
}

function keyName(key: string, mac: boolean): string {
  const named = KEY_NAMES[key]
  if (named) return mac ? named[0] : named[1]
  if ([...key].length === 1) return key.toUpperCase()
  return key.charAt(0).toUpperCase() + key.slice(1)
}

/** Key caps of a shortcut: macOS symbols, else "Ctrl", "Alt", "Shift" and the key. */
export function shortcutParts(text: string, mac = isMac()): string[] {
  const s = parseShortcut(text)
  if (!s) return [text]
  const k = keyName(s.key, mac)
  if (mac) return [...(s.alt ? ['⌥'] : []), ...(s.shift ? ['⇧'] : []), ...(s.mod ? ['⌘'] : []), k]
  return [...(s.mod ? ['Ctrl'] : []), ...(s.alt ? ['Alt'] : []), ...(s.shift ? ['Shift'] : []), k]
}

export function displayShortcut(text: string, mac = isMac()): string {
  const parts = shortcutParts(text, mac)
  return mac ? parts.join('') : parts.join('+')
}
