// The types of css-prefixes.mjs, for the build and its test.
import type { Plugin } from 'vite'
export function unprefixedUserSelect(css: string): string[]
export function userSelectPrefixCheck(): Plugin
