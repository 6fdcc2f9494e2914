// The plugin-id rule of the native side (reverse-DNS segments of letters,
// digits, "-" and "_"), with its texts, and the data key the table prefix is
// built on.
export const MAX_PLUGIN_ID = 128

export const pluginDataKey = (id: string): string => id.replace(/[.-]/g, '_').toLowerCase()

/** The native rule's message for an invalid id, or null. */
export function pluginIdProblem(id: string): string | null {
  if (id.length === 0 || id.length > MAX_PLUGIN_ID) return `plugin_id không hợp lệ: độ dài phải từ 1 đến ${MAX_PLUGIN_ID} ký tự`
  if (!id.includes('.')) return `plugin_id không hợp lệ: '${id}' (cần dạng reverse-DNS, ví dụ com.example.plugin)`
  if (id.split('.').some((seg) => seg === '' || seg.startsWith('-') || !/^[A-Za-z0-9_-]+$/.test(seg)))
    return `plugin_id không hợp lệ: '${id}' (chỉ cho phép A-Z a-z 0-9 - _ và dấu '.' ngăn cách)`
  const key = pluginDataKey(id)
  if (key.includes('__') || key.endsWith('_'))
    return `plugin_id không hợp lệ: '${id}' (sau khi đổi '.' và '-' thành '_', id không được chứa '__' hay kết thúc bằng '_')`
  return null
}
