// The background side of reading a vCard file: the cards, and the share of
// the file read so far while it reads.
import { parseVcards } from './vcard'
import { errorText } from '@/services/errors'

self.onmessage = (e: MessageEvent<{ text: string }>) => {
  try {
    const result = parseVcards(e.data.text, (share) => self.postMessage({ progress: share }))
    self.postMessage({ result })
  } catch (err) {
    self.postMessage({ error: errorText(err) })
  }
}
