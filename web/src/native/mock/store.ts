// Keeps the mock's database files in the browser (IndexedDB), one entry per
// database name. Without IndexedDB (unit tests) the databases live in memory.
const DB_NAME = 'zelk-mock'
const STORE = 'databases'

export interface BlobStore {
  load(name: string): Promise<Uint8Array | null>
  save(name: string, bytes: Uint8Array): Promise<void>
}

export const memoryStore = (): BlobStore => {
  const m = new Map<string, Uint8Array>()
  return {
    load: async (n) => m.get(n) ?? null,
    save: async (n, b) => void m.set(n, b),
  }
}

function request<T>(r: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    r.onsuccess = () => resolve(r.result)
    r.onerror = () => reject(r.error)
  })
}

export function indexedDbStore(): BlobStore | null {
  if (typeof indexedDB === 'undefined') return null
  let opened: Promise<IDBDatabase> | null = null
  const open = () => {
    if (!opened) {
      const r = indexedDB.open(DB_NAME, 1)
      r.onupgradeneeded = () => r.result.createObjectStore(STORE)
      opened = request(r)
    }
    return opened
  }
  return {
    async load(name) {
      const db = await open()
      const v = await request(db.transaction(STORE, 'readonly').objectStore(STORE).get(name))
      return v instanceof Uint8Array ? v : null
    },
    async save(name, bytes) {
      const db = await open()
      const tx = db.transaction(STORE, 'readwrite')
      tx.objectStore(STORE).put(bytes, name)
      await new Promise<void>((resolve, reject) => {
        tx.oncomplete = () => resolve()
        tx.onerror = () => reject(tx.error)
      })
    },
  }
}
