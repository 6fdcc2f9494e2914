// Finding duplicates without stopping the page: the grouping walks every
// contact, so a large address book is grouped in a background worker that
// gets only the fields the grouping reads. The groups come back with the
// caller's own contact objects.
import { findDuplicateGroups, type DupFields, type DuplicateGroup, type Pair } from './duplicates'
import { inBackground, startWorker } from './background'

type GroupIds = Omit<DuplicateGroup<DupFields>, 'contacts'>

const slim = (c: DupFields): DupFields => ({
  id: c.id,
  firstName: c.firstName,
  lastName: c.lastName,
  phone: c.phone,
  email: c.email,
  birthday: c.birthday,
  deletedAt: c.deletedAt,
  extraFields: c.extraFields.filter((e) => e.kind === 'phone' || e.kind === 'email'),
})

/**
 * The duplicate groups of `contacts`, found off the page's thread when a
 * worker can start. Ids no longer in `current()` when the answer arrives
 * are left out, and a group left with fewer than two goes.
 */
export async function findDuplicateGroupsInBackground<C extends DupFields>(
  contacts: readonly C[],
  dismissed: readonly Pair[],
  current: () => readonly C[] = () => contacts,
): Promise<DuplicateGroup<C>[]> {
  const worker = startWorker(() => new Worker(new URL('./duplicatesWorker.ts', import.meta.url), { type: 'module' }))
  const message = { contacts: worker ? contacts.map(slim) : [], dismissed: dismissed.map(([a, b]) => [a, b]) }
  const found: GroupIds[] = await inBackground(worker, message, () => findDuplicateGroups(contacts, dismissed))
  const byId = new Map(current().map((c) => [c.id, c]))
  const out: DuplicateGroup<C>[] = []
  for (const g of found) {
    const members = g.ids.flatMap((id) => (byId.has(id) ? [byId.get(id)!] : []))
    if (members.length < 2) continue
    const ids = members.map((c) => c.id)
    out.push({ ...g, key: [...ids].sort().join('|'), ids, contacts: members })
  }
  return out
}
