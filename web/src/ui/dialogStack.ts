// The page's stack of open dialogs. One capture-phase key handler serves the
// top dialog only: Escape closes it, Tab keeps focus inside it.
export interface DialogEntry {
  box: () => HTMLElement | null
  close: () => void
}

const stack: DialogEntry[] = []

const FOCUSABLE = [
  'a[href]',
  'button:not([disabled])',
  'input:not([type="hidden"]):not([disabled])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  '[tabindex]:not([tabindex="-1"])',
  '[contenteditable=""]',
  '[contenteditable="true"]',
].join(',')

export function focusables(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (el) => el.getClientRects().length > 0 || el === document.activeElement,
  )
}

function onKey(e: KeyboardEvent): void {
  const top = stack[stack.length - 1]
  if (!top) return
  const box = top.box()
  if (!box) return
  // A dialog left open in content made inert (behind the app lock) is not the
  // page's now: its keys belong to what is shown, and it must not close unseen.
  if (box.closest('[inert]')) return
  if (e.key === 'Escape') {
    if (e.defaultPrevented) return
    const target = e.target instanceof Element ? e.target : null
    if (target?.closest('[data-esc-local]')) return
    e.preventDefault()
    e.stopPropagation()
    top.close()
    return
  }
  if (e.key !== 'Tab') return
  const items = focusables(box)
  e.preventDefault()
  if (items.length === 0) return
  const active = document.activeElement as HTMLElement | null
  const i = active ? items.indexOf(active) : -1
  if (i < 0) {
    items[0]!.focus()
    return
  }
  const next = e.shiftKey ? (i - 1 + items.length) % items.length : (i + 1) % items.length
  items[next]!.focus()
}

export function pushDialog(entry: DialogEntry): void {
  if (stack.length === 0) document.addEventListener('keydown', onKey, true)
  stack.push(entry)
}

export function removeDialog(entry: DialogEntry): void {
  const i = stack.indexOf(entry)
  if (i >= 0) stack.splice(i, 1)
  if (stack.length === 0) document.removeEventListener('keydown', onKey, true)
}

export function dialogDepth(): number {
  return stack.length
}
