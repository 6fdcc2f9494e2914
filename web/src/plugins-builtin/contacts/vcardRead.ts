// Reading a vCard file without stopping the page: a large file is read in a
// background worker, which reports how far it got; a small one (or one read
// where no worker can start) on the spot.
import { parseVcards, type ReadContact } from './vcard'
import { inBackground, startWorker } from './background'

/** Below this many characters a file is read on the spot. */
export const WORKER_FROM_CHARS = 256 * 1024

export function readVcards(text: string, onProgress?: (share: number) => void): Promise<ReadContact[]> {
  const worker = text.length >= WORKER_FROM_CHARS ? startWorker(() => new Worker(new URL('./vcardWorker.ts', import.meta.url), { type: 'module' })) : null
  return inBackground(worker, { text }, () => parseVcards(text, onProgress), onProgress)
}
