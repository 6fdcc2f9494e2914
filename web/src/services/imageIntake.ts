// How an image enters the database: scaled on a canvas so its longer side is
// at most 1920 px and re-encoded (WebP, JPEG where the engine cannot write
// WebP) as a data URL; small originals that need no scaling keep their bytes,
// GIF and SVG are kept as they are (animation, vectors).

export const IMAGE_MAX_SIDE = 1920
export const IMAGE_QUALITY = 0.85
export const KEEP_ORIGINAL_BYTES = 409600
export const MAX_IMAGE_INPUT_BYTES = 26214400

export interface DownscaleOptions {
  max: number
  square?: boolean
  maxChars?: number
  type?: string
  fallbackType?: string
  background?: string
  smoothing?: ImageSmoothingQuality
  quality?: number | number[]
  keepOriginalBytes?: number
}

export interface ScalePlan {
  /** The part of the source that is drawn. */
  sx: number
  sy: number
  sw: number
  sh: number
  /** The output size. */
  width: number
  height: number
  /** True when nothing changes size (the original may be kept). */
  unscaled: boolean
}

/** What is drawn and how large: the centred square for `square`, else the whole image scaled down to `max` on its longer side. */
export function scalePlan(width: number, height: number, max: number, square = false): ScalePlan {
  if (square) {
    const side = Math.min(width, height)
    const out = Math.min(max, side)
    return { sx: (width - side) / 2, sy: (height - side) / 2, sw: side, sh: side, width: out, height: out, unscaled: false }
  }
  const longer = Math.max(width, height)
  const scale = longer > max ? max / longer : 1
  return { sx: 0, sy: 0, sw: width, sh: height, width: Math.round(width * scale), height: Math.round(height * scale), unscaled: scale === 1 }
}

export function readAsDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const r = new FileReader()
    r.onload = () => resolve(typeof r.result === 'string' ? r.result : '')
    r.onerror = () => reject(r.error ?? new Error('Could not read the image'))
    r.readAsDataURL(file)
  })
}

export async function downscaleImage(file: Blob, opts: DownscaleOptions): Promise<string> {
  const type = opts.type ?? 'image/webp'
  const fallback = opts.fallbackType ?? 'image/jpeg'
  const qualities = Array.isArray(opts.quality) ? opts.quality : [opts.quality ?? IMAGE_QUALITY]
  const bitmap = await createImageBitmap(file)
  try {
    if (bitmap.width === 0 || bitmap.height === 0) throw new Error('Empty image')
    const plan = scalePlan(bitmap.width, bitmap.height, opts.max, opts.square)
    if (plan.unscaled && opts.keepOriginalBytes !== undefined && file.size <= opts.keepOriginalBytes) return await readAsDataUrl(file)
    const canvas = document.createElement('canvas')
    canvas.width = plan.width
    canvas.height = plan.height
    const g = canvas.getContext('2d')
    if (!g) throw new Error('Image too large')
    if (opts.smoothing) g.imageSmoothingQuality = opts.smoothing
    if (opts.background) {
      g.fillStyle = opts.background
      g.fillRect(0, 0, plan.width, plan.height)
    }
    g.drawImage(bitmap, plan.sx, plan.sy, plan.sw, plan.sh, 0, 0, plan.width, plan.height)
    for (const q of qualities) {
      let url = canvas.toDataURL(type, q)
      if (!url.startsWith(`data:${type}`) && fallback !== type) url = canvas.toDataURL(fallback, q)
      if (opts.maxChars === undefined || url.length <= opts.maxChars) return url
    }
    throw new Error('Image too large')
  } finally {
    bitmap.close()
  }
}

/** An image file as a data URL for a note or an entry. */
export async function imageFileToDataUrl(file: Blob): Promise<string> {
  if (!file.type.startsWith('image/')) throw new Error('Not an image')
  if (file.size > MAX_IMAGE_INPUT_BYTES) throw new Error('Image too large')
  if (file.type === 'image/gif' || file.type === 'image/svg+xml') return readAsDataUrl(file)
  try {
    return await downscaleImage(file, { max: IMAGE_MAX_SIDE, quality: IMAGE_QUALITY, keepOriginalBytes: KEEP_ORIGINAL_BYTES })
  } catch {
    return readAsDataUrl(file)
  }
}

/** The image files of a list (clipboard, drop, picker). */
export const imageFiles = (files: FileList | File[] | null | undefined): File[] => [...(files ?? [])].filter((f) => f.type.startsWith('image/'))

/**
 * The bytes of a data URL as a blob, decoded here: the page's policy lets no
 * fetch read data: addresses.
 */
export function dataUrlToBlob(src: string): Blob {
  const m = /^data:([^;,]*)((?:;[^;,]*)*?)(;base64)?,/i.exec(src)
  if (!m) throw new Error('Not a data URL')
  const body = src.slice(m[0].length)
  const type = m[1] || 'text/plain'
  if (!m[3]) return new Blob([decodeURIComponent(body)], { type })
  const bin = atob(body)
  const bytes = new Uint8Array(bin.length)
  for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i)
  return new Blob([bytes], { type })
}
