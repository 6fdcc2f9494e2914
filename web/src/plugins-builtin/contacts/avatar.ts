// Turning a picked image into an avatar: a centred square of at most 256 px,
// WebP (JPEG where the engine cannot write WebP) at falling qualities until
// the data URL fits the avatar limit.
import { MAX_AVATAR_CHARS, isSafeAvatar } from './fields'

export const AVATAR_SIZE = 256
export const MAX_AVATAR_INPUT_BYTES = 25 * 1024 * 1024
export const AVATAR_ACCEPT = 'image/png,image/jpeg,image/webp,image/gif'
const AVATAR_TYPES = /^image\/(png|jpeg|webp|gif|bmp|avif|heic|heif)$/i

export async function avatarFromBlob(file: Blob): Promise<string> {
  if (!AVATAR_TYPES.test(file.type)) throw new Error('Not a supported image')
  if (file.size > MAX_AVATAR_INPUT_BYTES) throw new Error('Image too large')
  const bitmap = await createImageBitmap(file)
  try {
    if (bitmap.width === 0 || bitmap.height === 0) throw new Error('Empty image')
    const side = Math.min(bitmap.width, bitmap.height)
    const out = Math.min(AVATAR_SIZE, side)
    const canvas = document.createElement('canvas')
    canvas.width = out
    canvas.height = out
    const g = canvas.getContext('2d')
    if (!g) throw new Error('Image too large')
    g.imageSmoothingQuality = 'high'
    g.drawImage(bitmap, (bitmap.width - side) / 2, (bitmap.height - side) / 2, side, side, 0, 0, out, out)
    for (const q of [0.85, 0.7, 0.5]) {
      let url = canvas.toDataURL('image/webp', q)
      if (!url.startsWith('data:image/webp')) url = canvas.toDataURL('image/jpeg', q)
      if (url.length <= MAX_AVATAR_CHARS && isSafeAvatar(url)) return url
    }
    throw new Error('Image too large')
  } finally {
    bitmap.close()
  }
}
