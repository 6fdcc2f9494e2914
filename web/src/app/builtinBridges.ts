// The built-in bridge: one object, registered at start, through which plugins,
// views and shared code reach the built-in stores and services.
export interface SyncSource {
  pluginId: string
  load: () => Promise<unknown>
}

export interface BuiltinBridges {
  syncSources: Record<string, SyncSource>
  [name: string]: unknown
}

let bridges: BuiltinBridges | null = null

export function registerBuiltinBridges(b: BuiltinBridges): void {
  bridges = b
}

export function builtins(): BuiltinBridges {
  if (!bridges) {
    throw new Error('[builtins] chưa đăng ký — hãy import module app/builtinBridges và gọi registerBuiltinBridges trước khi dùng')
  }
  return bridges
}

/** Forgets the registration (tests). */
export function resetBuiltinBridges(): void {
  bridges = null
}
