// The background side of finding duplicates in a large address book: the
// groups' ids, reasons and confidence for the fields sent.
import { findDuplicateGroups, type DupFields, type Pair } from './duplicates'
import { errorText } from '@/services/errors'

self.onmessage = (e: MessageEvent<{ contacts: DupFields[]; dismissed: Pair[] }>) => {
  try {
    const result = findDuplicateGroups(e.data.contacts, e.data.dismissed).map(({ key, ids, confidence, reasons }) => ({ key, ids, confidence, reasons }))
    self.postMessage({ result })
  } catch (err) {
    self.postMessage({ error: errorText(err) })
  }
}
