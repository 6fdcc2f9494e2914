// The background side of image intake: decoding and scaling run here, so the
// page keeps answering keys while a large photo is taken in. An engine whose
// workers have no OffscreenCanvas answers 'unsupported' and the page does it.
import { scaleAndEncode, type EncodeAnswer, type EncodeOptions } from './imageScale'

export type WorkerAnswer = { id: number } & (EncodeAnswer | { kind: 'unsupported' })

self.onmessage = async (e: MessageEvent<{ id: number; source: Blob; options: EncodeOptions }>) => {
  const { id, source, options } = e.data
  let answer: WorkerAnswer
  if (typeof OffscreenCanvas !== 'function' || typeof createImageBitmap !== 'function' || new OffscreenCanvas(1, 1).getContext('2d') === null) {
    answer = { id, kind: 'unsupported' }
  } else {
    try {
      answer = { id, ...(await scaleAndEncode(source, options)) }
    } catch {
      answer = { id, kind: 'error', code: 'notDecodable' }
    }
  }
  self.postMessage(answer)
}
