// The due items of a day in the day list, in two sections: the tasks and cards
// that are due, each marked with its kind, and the day's birthdays under
// their own heading (a birthday is not something due, and its title already
// says what it is). Sections without items are left out.
import type { DueItem } from '@/services/dueItems'

export interface DueSection {
  id: 'due' | 'birthdays'
  head: string
  /** Whether each row is preceded by the name of its kind ("Task:", "Card:"). */
  kindLabel: boolean
  items: DueItem[]
}

export function dueSections(items: readonly DueItem[], heads: { due: string; birthdays: string }): DueSection[] {
  const sections: DueSection[] = [
    { id: 'due', head: heads.due, kindLabel: true, items: items.filter((i) => i.kind !== 'birthday') },
    { id: 'birthdays', head: heads.birthdays, kindLabel: false, items: items.filter((i) => i.kind === 'birthday') },
  ]
  return sections.filter((s) => s.items.length > 0)
}
