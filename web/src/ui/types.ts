// Shapes shared by the UI kit's components and their callers.
import type { Component } from 'vue'

export interface MenuItem {
  id: string
  label?: string
  icon?: string | Component
  hint?: string
  danger?: boolean
  disabled?: boolean
  divider?: boolean
}

export interface TabItem {
  value: string
  label: string
  count?: number
  disabled?: boolean
}

export interface SelectOption {
  value: string | number
  label: string
  disabled?: boolean
}

export interface SplitPane {
  id: string
  side: 'start' | 'end'
  width: number
  min: number
  max: number
  collapsible?: boolean
  resizable?: boolean
  show?: boolean
  label?: string
}
