// Text of a value of unknown type, for showing or sending it: texts as they
// are, numbers and booleans written out, nothing for null and undefined, and
// other values as JSON (never "[object Object]").
export function plainText(v: unknown): string {
  if (typeof v === 'string') return v
  if (v === null || v === undefined) return ''
  if (typeof v === 'number' || typeof v === 'boolean' || typeof v === 'bigint') return String(v)
  try {
    return JSON.stringify(v) ?? ''
  } catch {
    return ''
  }
}
