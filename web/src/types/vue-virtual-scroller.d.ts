// The parts of vue-virtual-scroller the interface uses (the package ships no types).
declare module 'vue-virtual-scroller' {
  import type { DefineComponent } from 'vue'
  export const DynamicScroller: DefineComponent<{
    items: unknown[]
    minItemSize: number
    keyField?: string
    buffer?: number
  }>
  export const DynamicScrollerItem: DefineComponent<{
    item: unknown
    active: boolean
    sizeDependencies?: unknown[]
    dataIndex?: number
  }>
  export const RecycleScroller: DefineComponent<{
    items: unknown[]
    itemSize: number | null
    keyField?: string
    buffer?: number
  }>
}
