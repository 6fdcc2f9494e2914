// The id a notebook takes from its name, so that notebooks of one name made on
// different devices converge: a version-5 UUID (SHA-1) of the lower-cased name.
export const NOTEBOOK_NAMESPACE = '6f9b1d2e-3c4a-5b6c-8d7e-9f0a1b2c3d4e'

function uuidBytes(uuid: string): Uint8Array {
  const hex = uuid.replace(/-/g, '')
  return Uint8Array.from({ length: 16 }, (_, i) => parseInt(hex.slice(i * 2, i * 2 + 2), 16))
}

export async function uuidV5(name: string, namespace: string): Promise<string> {
  const ns = uuidBytes(namespace)
  const data = new TextEncoder().encode(name)
  const buf = new Uint8Array(ns.length + data.length)
  buf.set(ns)
  buf.set(data, ns.length)
  const b = new Uint8Array(await crypto.subtle.digest('SHA-1', buf)).slice(0, 16)
  b[6] = (b[6]! & 0x0f) | 0x50
  b[8] = (b[8]! & 0x3f) | 0x80
  const h = Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('')
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`
}

export const notebookNameId = (cleanName: string): Promise<string> => uuidV5(cleanName.toLowerCase(), NOTEBOOK_NAMESPACE)
