// File and folder names made from titles and notebook names: no character a
// file system refuses, no reserved device name, at most 100 characters.
export const MAX_NAME_CHARS = 100

const RESERVED = /^(con|prn|aux|nul|com[0-9]|lpt[0-9])$/i
const FORBIDDEN = /[\\/:*?"<>|\u0000-\u001f]/g
const TRAILING = /[. ]+$/

/** The name made safe, or the fallback when nothing usable is left. */
export function safeName(name: string, fallback: string): string {
  const cleaned = String(name ?? '')
    .replace(FORBIDDEN, ' ')
    .replace(/\s+/g, ' ')
    .trim()
    .replace(TRAILING, '')
  // Cutting can leave a blank or a dot at the end again.
  const cut = Array.from(cleaned).slice(0, MAX_NAME_CHARS).join('').replace(TRAILING, '')
  return cut === '' || RESERVED.test(cut) ? fallback : cut
}

/** "name" when free, else "name (2)", "name (3)" …; `taken` compares as the caller keys it. */
export function freeName(base: string, taken: (candidate: string) => boolean, suffix = ''): string {
  if (!taken(`${base}${suffix}`)) return `${base}${suffix}`
  for (let n = 2; ; n++) {
    const candidate = `${base} (${n})${suffix}`
    if (!taken(candidate)) return candidate
  }
}
