// The program's plugin install, update, removal and loading refusals in the
// interface's language. The program answers each in one fixed language (most
// in English, some in Vietnamese); each row below holds a text in both, with
// {0}, {1} … for the parts the program fills in (names, paths, numbers). A
// text the table does not know is shown as the program gave it.
import { currentLanguage } from '@/i18n'
import { errorText } from '@/native'

interface Row {
  vi: string
  en: string
}

const ROWS: Row[] = [
  { vi: "Không thể cài '{0}': id này thuộc về Zelk — chỉ gói được Zelk xác minh mới được dùng id này", en: "Cannot install '{0}': this id belongs to Zelk — only a package Zelk verified may use it" },
  { vi: 'plugin.json thay đổi giữa lúc kiểm tra và lúc giải nén', en: 'plugin.json changed between the check and the unpacking' },
  { vi: 'Tổng dung lượng giải nén vượt giới hạn ({0} MB) — nghi ngờ zip bomb', en: 'The unpacked size is over the limit ({0} MB) — a suspected zip bomb' },
  { vi: 'File trong zip lớn hơn kích thước khai báo: {0} ({1} bytes khai báo)', en: 'A file in the zip is larger than it declares: {0} ({1} bytes declared)' },
  { vi: 'Zip có quá nhiều file ({0}, tối đa {1})', en: 'The zip holds too many files ({0}, at most {1})' },
  { vi: 'File trong zip quá lớn: {0} ({1} bytes, tối đa {2})', en: 'A file in the zip is too large: {0} ({1} bytes, at most {2})' },
  { vi: "Nhiều mục trong zip cùng ghi vào '{0}' — gói bị từ chối", en: "Several zip entries write to '{0}' — the package is refused" },
  { vi: 'plugin_id không hợp lệ', en: 'Invalid plugin_id' },
  { vi: 'Không thể xoá dữ liệu của plugin có sẵn', en: "A built-in plugin's data cannot be removed" },
  { vi: 'Plugin chưa cài — không xoá dữ liệu', en: 'The plugin is not installed — no data removed' },
  {
    vi: "Plugin '{0}' trỏ tới file TypeScript ({1}) — hãy build và ship 'dist/index.js'. Zelk không còn tự strip TypeScript.",
    en: "Plugin '{0}' points at a TypeScript file ({1}) — build it and ship 'dist/index.js'. Zelk does not strip TypeScript.",
  },
  { vi: "Không đọc được plugin.json của '{0}' — có thể plugin chưa được cài", en: "Cannot read plugin.json for '{0}' — plugin may not be installed" },
  { vi: "plugin.json của '{0}' sai định dạng", en: "plugin.json for '{0}' has invalid format" },
  { vi: "Không thấy mã của plugin tại {0} (đã thử main='{1}')", en: "Plugin bundle not found at {0} (tried main='{1}')" },
  { vi: 'Đường dẫn mã plugin ra ngoài thư mục của plugin — có thể là tấn công bằng liên kết tượng trưng', en: 'Plugin bundle path escapes its plugin directory — possible symlink attack' },
  { vi: 'Mã plugin quá lớn (tối đa 10 MB, nhận {0} bytes)', en: 'Plugin bundle too large (max 10 MB, got {0} bytes)' },
  { vi: 'Không đọc được mã plugin — hãy kiểm tra đó là JavaScript UTF-8 hợp lệ', en: 'Failed to read plugin bundle — check file is valid UTF-8 JavaScript' },
  { vi: 'Không xoá được thư mục plugin: {0}', en: 'Cannot remove plugin directory: {0}' },
  { vi: 'Không tạo được thư mục plugin: {0}', en: 'Cannot create plugin directory: {0}' },
  { vi: 'Không mở được tệp zip: {0}', en: 'Cannot open zip file: {0}' },
  { vi: "Zip có nhiều mục cùng tên '{0}'", en: "Zip holds more than one entry named '{0}'" },
  { vi: 'Không đọc được plugin.json', en: 'Failed to read plugin.json' },
  { vi: '{0} không phải tệp thường (ống, thiết bị hay thư mục) — bị từ chối', en: '{0} is not a regular file (a pipe, device or folder) — refused' },
  { vi: '{0}, trường `{1}`: bắt buộc', en: '{0}, field `{1}`: required' },
  { vi: '{0}, trường `{1}` (dòng {2}): {3}', en: '{0}, field `{1}` (line {2}): {3}' },
  { vi: '{0}, trường `{1}`: {2}', en: '{0}, field `{1}`: {2}' },
]

const escape = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')

/** The row's text in one language as a pattern that ends the message: placeholders take any text. */
function pattern(template: string): RegExp {
  return new RegExp(`${escape(template).replace(/\\\{\d\\\}/g, '(.+?)')}$`, 's')
}

const COMPILED = ROWS.map((r) => ({ row: r, vi: pattern(r.vi), en: pattern(r.en) }))

function fill(template: string, order: string, values: string[]): string {
  // The placeholders' numbers name the same parts in both languages, whatever their order.
  const numbers = [...order.matchAll(/\{(\d)\}/g)].map((m) => Number(m[1]))
  return template.replace(/\{(\d)\}/g, (_, n: string) => values[numbers.indexOf(Number(n))] ?? '')
}

/** A program text in the given language: the first row whose other-language text ends it is put in that language. */
export function nativeTextIn(text: string, language: 'vi' | 'en'): string {
  const from = language === 'en' ? 'vi' : 'en'
  for (const c of COMPILED) {
    const m = c[from].exec(text)
    if (!m) continue
    return text.slice(0, m.index) + fill(c.row[language], c.row[from], m.slice(1))
  }
  return text
}

/** A failure of the program's plugin commands as a text in the interface's language. */
export function pluginErrorText(err: unknown): string {
  return nativeTextIn(errorText(err), currentLanguage.value === 'en' ? 'en' : 'vi')
}
