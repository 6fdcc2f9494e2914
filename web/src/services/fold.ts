// Accent-insensitive fold used wherever Vietnamese text is matched: NFD,
// combining marks removed, "đ"/"Đ" to "d"/"D", lower case.
export function foldForSearch(text: string): string {
  return text
    .normalize('NFD')
    .replace(/[\u0300-\u036f]/g, '')
    .replace(/đ/g, 'd')
    .replace(/Đ/g, 'D')
    .toLowerCase()
}
