/// <reference types="vite/client" />
interface ImportMetaEnv {
  readonly VITE_APP_VERSION?: string
  /** The cloud API base, an HTTPS URL ending in /api/v1. */
  readonly VITE_CLOUD_API_BASE?: string
}
declare module '*.vue' {
  import type { DefineComponent } from 'vue'
  const component: DefineComponent<object, object, unknown>
  export default component
}
/** The icon registry's name table, made by the build (vite.config.ts). */
declare module 'virtual:zelk-icons' {
  import type { Component } from 'vue'
  /** The first icon file name of each group, in order. */
  export const starts: string[]
  /** Each group's loader: the group's icons by file name, and loaders of those the interface imports by name. */
  export const groups: (() => Promise<{ default: Record<string, Component>; named: Record<string, () => Promise<{ default: Component }>> }>)[]
}
