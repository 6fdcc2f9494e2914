// The Apple Notes import's image step: a large data image re-encoded as the
// editor stores images.
import { downscaleImage, IMAGE_MAX_SIDE, IMAGE_QUALITY } from '@/services/imageIntake'

export async function shrinkDataImage(dataUrl: string): Promise<string | null> {
  if (typeof createImageBitmap !== 'function') return null
  const blob = await (await fetch(dataUrl)).blob()
  return downscaleImage(blob, { max: IMAGE_MAX_SIDE, quality: IMAGE_QUALITY })
}
