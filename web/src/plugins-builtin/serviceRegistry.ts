// The plugin service registry: a window-wide map from a service name
// ("tasks", "kanban" …) to the feature's service, so that a store module
// loaded again takes the service its plugin set up earlier.
declare global {
  interface Window {
    __zelk_plugin_services?: Map<string, unknown>
  }
}

function registry(): Map<string, unknown> {
  if (typeof window === 'undefined') return new Map()
  window.__zelk_plugin_services ??= new Map()
  return window.__zelk_plugin_services
}

export function publishService(name: string, service: unknown): void {
  registry().set(name, service)
}

export function takeService<T>(name: string): T | null {
  return (registry().get(name) as T | undefined) ?? null
}
