// Pure helpers of the general settings tab: the auto-save choices, the time
// zone line and the pinned-icon choices.
export const AUTOSAVE_CHOICES = [500, 1000, 2000, 5000] as const
export const PIN_CHOICES = [4, 5, 6, 7, 8, 9, 10, 11, 12] as const
export const DEFAULT_PINS = 8

/** Seconds of an auto-save delay as the locale writes them ("0.5", "0,5", "2"). */
export function autosaveSeconds(ms: number, localeTag: string): string {
  return new Intl.NumberFormat(localeTag, { maximumFractionDigits: 1 }).format(ms / 1000)
}

/**
 * The system's time zone with "_" as a space and its short offset in brackets
 * ("Asia/Ho Chi Minh (GMT+7)"); the bare name when the offset cannot be formatted.
 */
export function timeZoneLine(localeTag: string, zone = Intl.DateTimeFormat().resolvedOptions().timeZone, at = new Date()): string {
  const name = String(zone ?? '').replace(/_/g, ' ')
  try {
    const part = new Intl.DateTimeFormat(localeTag, { timeZone: zone, timeZoneName: 'shortOffset' })
      .formatToParts(at)
      .find((p) => p.type === 'timeZoneName')?.value
    return part ? `${name} (${part})` : name
  } catch {
    return name
  }
}
