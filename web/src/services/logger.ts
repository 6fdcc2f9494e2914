// Tagged logger: lines prefixed "[tag]"; debug only while zelk:debug is "1";
// warnings and errors are also handed to the hook the error reporter installs.
import { STORAGE_KEYS, readStored } from './storage'

export type LogLevel = 'warn' | 'error'
export type LogHook = (level: LogLevel, tag: string, args: unknown[]) => void

let hook: LogHook | null = null

export function setLogHook(h: LogHook | null): void {
  hook = h
}

function debugOn(): boolean {
  return readStored(STORAGE_KEYS.debug) === '1'
}

function report(level: LogLevel, tag: string, args: unknown[]): void {
  try {
    hook?.(level, tag, args)
  } catch {
    /* a failing hook must not break logging */
  }
}

export function createLogger(tag: string) {
  const p = `[${tag}]`
  return {
    debug: (...args: unknown[]) => {
      if (debugOn()) console.debug(p, ...args)
    },
    info: (...args: unknown[]) => console.info(p, ...args),
    warn: (...args: unknown[]) => {
      console.warn(p, ...args)
      report('warn', tag, args)
    },
    error: (...args: unknown[]) => {
      console.error(p, ...args)
      report('error', tag, args)
    },
  }
}
export type Logger = ReturnType<typeof createLogger>
