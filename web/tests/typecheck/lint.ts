// Read by the lint only (never run): each disable comment below must stay
// needed, or the lint reports it as unused; so these rules stay on.
declare function save(): Promise<void>

export function floating(): void {
  // eslint-disable-next-line @typescript-eslint/no-floating-promises
  save()
}

export function misused(button: { onclick: (() => void) | null }): void {
  // eslint-disable-next-line @typescript-eslint/no-misused-promises
  button.onclick = async () => save()
}
