// The browser mock's stand-ins for native state, kept in the browser's local
// storage under keys of its own ("zelk-mock:…"), with guarded reads and
// writes (storage can be unavailable or full: a read then finds nothing and a
// write is dropped). Browser tests fill them to steer the mock.
export const MOCK_KEYS = {
  /** The stand-ins for native settings. */
  minimizeToTray: 'zelk-mock:minimize-to-tray',
  autostart: 'zelk-mock:autostart',
  /** The calendar feeds: JSON map of URL → {status, body, etag, lastModified}. */
  icsFeeds: 'zelk-mock:ics-feeds',
  /** The plugin packages: JSON map of path → package description. */
  pluginPackages: 'zelk-mock:plugin-packages',
  /** The path the open dialog answers (absent: the dialog is cancelled). */
  openDialog: 'zelk-mock:open-dialog',
} as const

export type MockKey = (typeof MOCK_KEYS)[keyof typeof MOCK_KEYS]

export function readMockValue(key: MockKey): string | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage.getItem(key)
  } catch {
    return null
  }
}

export function writeMockValue(key: MockKey, value: string): void {
  try {
    if (typeof localStorage !== 'undefined') localStorage.setItem(key, value)
  } catch {
    /* dropped, as a full storage drops it */
  }
}
