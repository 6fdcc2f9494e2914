// The events the native side sends to the page (and the page sends through
// it), by name, with their payloads. `listen` and `emit` are typed from it.
// A new event: one entry here, named as the native side sends it.

/** A reminder the native scheduler has just shown as a desktop notification. */
export interface ReminderFired {
  kind: string
  title: string
  body: string
  /** The route of the reminder's feature ("/tasks", "/calendar", …). */
  route: string
}

/** One step of an update download. */
export type UpdateDownloadEvent =
  | { event: 'Started'; data: { contentLength: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished'; data: Record<string, never> }

export interface NativeEvents {
  /** The deep links handed to the running instance. */
  'deep-link://new-url': string[]
  /** The paths of one file drop on the window, with the drop point in device pixels when the shell knows it. */
  'drag-drop://drop': { paths: string[]; position?: { x: number; y: number } }
  /** Files from outside the program are first dragged over the window. */
  'drag-drop://enter': Record<string, never>
  /** That drag left the window, or was dropped (after the drop event). */
  'drag-drop://leave': Record<string, never>
  /** The canonical path of a watched folder in which something changed. */
  'files:watch-changed': string
  'reminder:fired': ReminderFired
  'updater://download': UpdateDownloadEvent
  'apple-notes-progress': { done: number; total: number }
}

export type NativeEventName = keyof NativeEvents
