// Drawing and encoding one picture, the same on the page's canvas and on a
// worker's OffscreenCanvas: decoded, scaled, and encoded as the wanted type;
// where the engine cannot write that type (WebKitGTK writes no WebP), a
// picture with transparent pixels is kept as PNG and any other is written as
// JPEG on a white background, so nothing transparent turns black.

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

/** What the drawing needs to know; plain data, so that it crosses to a worker. */
export interface EncodeOptions {
  max: number
  square?: boolean
  maxChars?: number
  type: string
  fallbackType: string
  /** Painted under the picture; when absent, white under a JPEG (which holds no transparency). */
  background?: string
  smoothing?: ImageSmoothingQuality
  qualities: number[]
  /** The original is kept (answered as 'original') when it needs no scaling and is at most this large. */
  keepOriginalBytes?: number
  /** The original's size in bytes. */
  size: number
}

export type EncodeAnswer =
  | { kind: 'blob'; blob: Blob }
  | { kind: 'original' }
  | { kind: 'error'; code: 'empty' | 'tooLarge' | 'notDecodable' }

type Canvas = HTMLCanvasElement | OffscreenCanvas
type Context = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D

/** A canvas of the size: an OffscreenCanvas where there is one (always in a worker), else a page canvas. */
function makeCanvas(width: number, height: number): Canvas {
  if (typeof OffscreenCanvas === 'function') return new OffscreenCanvas(width, height)
  const c = document.createElement('canvas')
  c.width = width
  c.height = height
  return c
}

function encode(canvas: Canvas, type: string, quality: number): Promise<Blob | null> {
  if ('convertToBlob' in canvas) return canvas.convertToBlob({ type, quality }).catch(() => null)
  return new Promise((resolve) => canvas.toBlob(resolve, type, quality))
}

/** Whether any pixel is not fully opaque. */
function hasTransparency(g: Context, width: number, height: number): boolean {
  const rows = Math.max(1, Math.floor(4_000_000 / Math.max(1, width)))
  for (let y = 0; y < height; y += rows) {
    const data = g.getImageData(0, y, width, Math.min(rows, height - y)).data
    for (let i = 3; i < data.length; i += 4) if (data[i]! < 255) return true
  }
  return false
}

const mayBeTransparent = (type: string) => !/^image\/jpe?g$/i.test(type)

/** Decodes, scales and encodes one picture. */
export async function scaleAndEncode(source: Blob, o: EncodeOptions): Promise<EncodeAnswer> {
  let bitmap: ImageBitmap
  try {
    bitmap = await createImageBitmap(source)
  } catch {
    return { kind: 'error', code: 'notDecodable' }
  }
  try {
    if (bitmap.width === 0 || bitmap.height === 0) return { kind: 'error', code: 'empty' }
    const plan = scalePlan(bitmap.width, bitmap.height, o.max, o.square)
    if (plan.unscaled && o.keepOriginalBytes !== undefined && o.size <= o.keepOriginalBytes) return { kind: 'original' }
    const canvas = makeCanvas(plan.width, plan.height)
    const g = canvas.getContext('2d')
    if (!g) return { kind: 'error', code: 'tooLarge' }
    const draw = (background: string | undefined) => {
      g.clearRect(0, 0, plan.width, plan.height)
      if (o.smoothing) g.imageSmoothingQuality = o.smoothing
      if (background) {
        g.fillStyle = background
        g.fillRect(0, 0, plan.width, plan.height)
      }
      g.drawImage(bitmap, plan.sx, plan.sy, plan.sw, plan.sh, 0, 0, plan.width, plan.height)
    }
    draw(o.background)
    const fits = (b: Blob) => o.maxChars === undefined || Math.ceil(b.size / 3) * 4 + b.type.length + 13 <= o.maxChars
    // The wanted type, when the engine writes it.
    for (const q of o.qualities) {
      const b = await encode(canvas, o.type, q)
      if (!b || b.type !== o.type) break
      if (fits(b)) return { kind: 'blob', blob: b }
    }
    if (o.fallbackType === o.type) return { kind: 'error', code: 'tooLarge' }
    // Transparency kept as PNG, where the picture has any and fits.
    if (o.background === undefined && mayBeTransparent(source.type) && hasTransparency(g, plan.width, plan.height)) {
      const png = await encode(canvas, 'image/png', 1)
      if (png && png.type === 'image/png' && fits(png)) return { kind: 'blob', blob: png }
    }
    // The opaque fallback, on white unless a background was asked for.
    if (o.background === undefined && /^image\/jpe?g$/i.test(o.fallbackType)) draw('#ffffff')
    for (const q of o.qualities) {
      const b = await encode(canvas, o.fallbackType, q)
      if (b && fits(b)) return { kind: 'blob', blob: b }
    }
    return { kind: 'error', code: 'tooLarge' }
  } finally {
    bitmap.close()
  }
}
