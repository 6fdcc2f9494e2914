// Types of the parts of vue-virtual-scroller the interface uses (the package ships none).
declare module 'vue-virtual-scroller' {
  import type { DefineComponent } from 'vue'
  export const RecycleScroller: DefineComponent<{
    items: unknown[]
    itemSize?: number | null
    sizeField?: string
    keyField?: string
    buffer?: number
    direction?: 'vertical' | 'horizontal'
  }>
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
}
