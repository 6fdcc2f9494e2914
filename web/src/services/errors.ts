// The text of a failure, whatever was thrown: a native command's error text
// as it is, an Error's message, anything else as JSON (or its string form).
// A leaf module: the bridge, the shell and the features all use this one.
export function errorText(err: unknown): string {
  if (typeof err === 'string') return err
  if (err instanceof Error) return err.message
  try {
    return JSON.stringify(err) ?? String(err)
  } catch {
    return String(err)
  }
}
