// Read by the lint only (never run): the shell may not name a built-in
// feature's module nor the browser mock; each disable comment below must stay
// needed, or the lint reports it as unused, so the import boundaries stay on.
// eslint-disable-next-line @typescript-eslint/no-restricted-imports
import type { Note } from '@/plugins-builtin/notes/service'
// eslint-disable-next-line @typescript-eslint/no-restricted-imports
import type { MockOptions } from '@/native/mock/index'
// eslint-disable-next-line @typescript-eslint/no-restricted-imports
import type { Card } from '../../src/plugins-builtin/kanban/kanbanService'

export type Named = [Note, MockOptions, Card]
