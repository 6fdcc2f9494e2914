// Images kept at a remote address. The page never loads one by itself (its
// policy allows images only from the program, data and blob addresses): a
// remote image is downloaded through the program's guarded fetch, which
// refuses loopback and private addresses, and shown from a data address.
// Note content shows a placeholder until the user asks for the image; the
// shell's own remote pictures (avatars, the marketplace's thumbnails) are
// downloaded as they are shown.
import { ref, watch, type Ref } from 'vue'
import { invoke } from '@/native'

/** The largest image downloaded (bytes). */
export const MAX_REMOTE_IMAGE_BYTES = 10 * 1024 * 1024

/** Whether the address is a remote one (http, https or scheme-relative), which the page does not load. */
export function isRemoteImageSrc(src: unknown): src is string {
  return typeof src === 'string' && /^\s*(https?:)?\/\//i.test(src)
}

const IMAGE_TYPE = /^image\/(png|jpeg|gif|webp|avif|bmp|x-icon|vnd\.microsoft\.icon|svg\+xml)$/

/** Downloads the image through the guarded fetch; answers its data address, or throws with why not. */
export async function fetchRemoteImage(url: string): Promise<string> {
  const src = url.trim().startsWith('//') ? `https:${url.trim()}` : url.trim()
  const answer = await invoke('http_fetch', { url: src, method: 'GET', headers: { accept: 'image/*' }, body: null, binary: true })
  if (answer.status < 200 || answer.status > 299) throw new Error(`HTTP ${answer.status}`)
  const type = (answer.headers['content-type'] ?? '').split(';')[0]!.trim().toLowerCase()
  if (!IMAGE_TYPE.test(type)) throw new Error(`not an image: ${type || 'no type'}`)
  if ((answer.body.length * 3) / 4 > MAX_REMOTE_IMAGE_BYTES) throw new Error('image too large')
  return `data:${type};base64,${answer.body}`
}

const shown = new Map<string, Promise<string | null>>()

/**
 * The address to show for a picture of the shell: the address itself when it
 * is not remote, the downloaded copy when it is (null while it downloads);
 * `failed` when a remote one could not be had. Each address is downloaded
 * once a session.
 */
export function useGuardedImage(source: () => string | null | undefined): { src: Ref<string | null>; failed: Ref<boolean> } {
  const src = ref<string | null>(null)
  const failed = ref(false)
  watch(
    source,
    (want) => {
      failed.value = false
      src.value = want && !isRemoteImageSrc(want) ? want : null
      if (!want || !isRemoteImageSrc(want)) return
      let p = shown.get(want)
      if (!p) {
        p = fetchRemoteImage(want).catch(() => null)
        shown.set(want, p)
      }
      void p.then((data) => {
        if (source() !== want) return
        src.value = data
        failed.value = data === null
      })
    },
    { immediate: true },
  )
  return { src, failed }
}
