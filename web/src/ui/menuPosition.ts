// Where a context menu goes once measured: kept 6 px inside the window, and
// opened upwards when it would end within 6 px of the bottom edge.
export function placeMenu(x: number, y: number, w: number, h: number, winW: number, winH: number): { left: number; top: number } {
  const left = Math.max(6, Math.min(x, winW - w - 6))
  const top = Math.max(6, y + h > winH - 6 ? y - h : y)
  return { left, top }
}
