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
}
