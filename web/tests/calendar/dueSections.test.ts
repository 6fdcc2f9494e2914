// The day list puts a day's birthdays under their own heading, without the
// kind in front of the title, and keeps the tasks and cards under the due one.
import { describe, it, expect } from 'vitest'
import { dueSections } from '@/plugins-builtin/calendar/views/dueSections'
import type { DueItem } from '@/services/dueItems'

const item = (kind: DueItem['kind'], id: string): DueItem => ({ kind, id, title: id, dueKey: '2026-03-15', priority: 'none', done: false, subtitle: '' })
const heads = { due: 'Due tasks & cards', birthdays: 'Birthdays' }
const shape = (items: DueItem[]) => dueSections(items, heads).map((s) => ({ id: s.id, head: s.head, kindLabel: s.kindLabel, ids: s.items.map((i) => i.id) }))

describe('the due sections of a day', () => {
  it.each([
    {
      name: 'tasks, cards and a birthday',
      items: [item('birthday', 'An'), item('task', 't1'), item('card', 'c1')],
      want: [
        { id: 'due', head: 'Due tasks & cards', kindLabel: true, ids: ['t1', 'c1'] },
        { id: 'birthdays', head: 'Birthdays', kindLabel: false, ids: ['An'] },
      ],
    },
    { name: 'only birthdays', items: [item('birthday', 'An'), item('birthday', 'Bình')], want: [{ id: 'birthdays', head: 'Birthdays', kindLabel: false, ids: ['An', 'Bình'] }] },
    { name: 'only a task', items: [item('task', 't1')], want: [{ id: 'due', head: 'Due tasks & cards', kindLabel: true, ids: ['t1'] }] },
    { name: 'nothing', items: [], want: [] },
  ])('$name', ({ items, want }) => {
    expect(shape(items)).toEqual(want)
  })
})
