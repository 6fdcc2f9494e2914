// The interface's single entry to the native side: commands, events and the
// framework plugin wrappers.
export { invoke, listen, emit, isNative, setBackend, errorText, APP_ORIGIN } from './bridge'
export type { Args, Backend, NativeEvent, EventHandler, UnlistenFn } from './bridge'
export * from './plugins'
export type * from './events'
