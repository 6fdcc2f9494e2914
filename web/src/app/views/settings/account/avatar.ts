// The initials avatar of an account without a picture.

/** The first letter of each of the first two words, upper-cased. */
export function initials(name: string): string {
  return name
    .trim()
    .split(/\s+/)
    .slice(0, 2)
    .map((w) => [...w][0] ?? '')
    .join('')
    .toUpperCase()
}

/** A colour from a 32-bit hash of the e-mail (h = h × 31 + code, per character). */
export function avatarColor(email: string | null | undefined): string {
  let h = 0
  for (const ch of email || 'default') h = (Math.imul(h, 31) + ch.charCodeAt(0)) | 0
  return `hsl(${Math.abs(h) % 360}, 55%, 50%)`
}
