// The interface's single entry to the native side: commands, events and the
// framework plugin wrappers.
export { invoke, listen, emit, isNative, can, setBackend, useBrowserBackend, errorText, APP_ORIGIN, NO_CAPABILITIES } from './bridge'
export { writeRevision } from './writeRevisions'
export type { Args, Backend, Capabilities, Capability, NativeEvent, EventHandler, UnlistenFn } from './bridge'
export * from './plugins'
export type * from './events'
