// Thumbnails of the journal's images: an image larger than 320 px on its
// longer side is scaled once to 320 px (WebP at 0.8) into an object URL, one
// image at a time; smaller ones show from their own data URL. URLs are
// released when their image leaves and when the cache is disposed.
import { reactive } from 'vue'
import { dataUrlToBlob, scalePlan } from '@/services/imageIntake'
import type { JournalImage } from './model'

export const THUMB_SIDE = 320
export const THUMB_QUALITY = 0.8

async function makeThumb(src: string): Promise<string | null> {
  const blob = src.startsWith('data:') ? dataUrlToBlob(src) : await (await fetch(src)).blob()
  const bitmap = await createImageBitmap(blob)
  try {
    const plan = scalePlan(bitmap.width, bitmap.height, THUMB_SIDE)
    if (plan.unscaled) return null
    const canvas = document.createElement('canvas')
    canvas.width = plan.width
    canvas.height = plan.height
    const g = canvas.getContext('2d')
    if (!g) return null
    g.drawImage(bitmap, 0, 0, plan.width, plan.height)
    const out = await new Promise<Blob | null>((r) => canvas.toBlob(r, 'image/webp', THUMB_QUALITY))
    return out ? URL.createObjectURL(out) : null
  } finally {
    bitmap.close()
  }
}

export function createImageUrlCache() {
  /** Image id → what to show (the data URL until a thumbnail is ready). */
  const urls = reactive(new Map<string, string>())
  const objectUrls = new Map<string, string>()
  const queue: JournalImage[] = []
  let running = false
  let disposed = false

  async function drain() {
    if (running) return
    running = true
    while (queue.length > 0 && !disposed) {
      const img = queue.shift()!
      if (!urls.has(img.id)) continue
      try {
        const thumb = await makeThumb(img.src)
        if (thumb && urls.has(img.id) && !disposed) {
          objectUrls.set(img.id, thumb)
          urls.set(img.id, thumb)
        } else if (thumb) URL.revokeObjectURL(thumb)
      } catch {
        /* the data URL stays shown */
      }
    }
    running = false
  }

  function release(id: string) {
    const u = objectUrls.get(id)
    if (u) URL.revokeObjectURL(u)
    objectUrls.delete(id)
    urls.delete(id)
  }

  /** Keeps the cache to exactly these images: new ones are queued, gone ones released. */
  function sync(images: readonly JournalImage[]) {
    const ids = new Set(images.map((i) => i.id))
    for (const id of [...urls.keys()]) if (!ids.has(id)) release(id)
    for (const img of images) {
      if (urls.has(img.id)) continue
      urls.set(img.id, img.src)
      queue.push(img)
    }
    void drain()
  }

  const urlOf = (img: JournalImage) => urls.get(img.id) ?? img.src

  function dispose() {
    disposed = true
    queue.length = 0
    for (const id of [...urls.keys()]) release(id)
  }

  return { sync, urlOf, dispose }
}
