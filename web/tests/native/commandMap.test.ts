// The typed command map against the native command table: the program's
// commands (`zelk-commands --list`, kept in the native golden file) and the
// map's own commands are the same names, so a command cannot exist on one
// side only. Framework plugin commands ("plugin:…") are routed by the
// permission set, not the command table, and are not in the list.
import { describe, it, expect } from 'vitest'
import { readFileSync } from 'node:fs'
import { resolve } from 'node:path'
import { MOCK_COMMAND_NAMES } from '@/native/mock/index'

const GOLDEN = resolve(import.meta.dirname, '../../../native/tests/golden/commands.txt')

const nativeNames = () =>
  readFileSync(GOLDEN, 'utf8')
    .split('\n')
    .filter((line) => line.trim() !== '')
    .map((line) => line.split(' ')[0]!)
const mapNames = () => MOCK_COMMAND_NAMES.filter((name) => !name.startsWith('plugin:'))

describe('command map', () => {
  it('has every command of the native table', () => {
    const map = new Set<string>(mapNames())
    expect(nativeNames().filter((name) => !map.has(name))).toEqual([])
  })

  it('has no program command the native table lacks', () => {
    const native = new Set(nativeNames())
    expect(mapNames().filter((name) => !native.has(name))).toEqual([])
  })
})
