// Languages of code blocks: the select's list, aliases and the indentation unit.
export const CODE_LANGUAGES: [string, string][] = [
  ['plaintext', 'Plain text'], ['javascript', 'JavaScript'], ['typescript', 'TypeScript'], ['python', 'Python'], ['java', 'Java'],
  ['php', 'PHP'], ['xml', 'HTML / XML'], ['css', 'CSS'], ['scss', 'SCSS'], ['less', 'Less'], ['json', 'JSON'], ['yaml', 'YAML'],
  ['sql', 'SQL'], ['bash', 'Bash'], ['shell', 'Shell session'], ['c', 'C'], ['cpp', 'C++'], ['csharp', 'C#'], ['go', 'Go'],
  ['rust', 'Rust'], ['kotlin', 'Kotlin'], ['swift', 'Swift'], ['objectivec', 'Objective-C'], ['ruby', 'Ruby'], ['perl', 'Perl'],
  ['lua', 'Lua'], ['r', 'R'], ['vbnet', 'VB.NET'], ['graphql', 'GraphQL'], ['markdown', 'Markdown'], ['ini', 'INI / TOML'],
  ['makefile', 'Makefile'], ['diff', 'Diff'], ['arduino', 'Arduino'], ['wasm', 'WebAssembly'], ['python-repl', 'Python REPL'],
  ['php-template', 'PHP template'],
]

const ALIASES: Record<string, string> = {
  js: 'javascript', jsx: 'javascript', mjs: 'javascript', cjs: 'javascript', ts: 'typescript', tsx: 'typescript', py: 'python',
  python3: 'python', html: 'xml', htm: 'xml', svg: 'xml', vue: 'xml', sh: 'bash', zsh: 'bash', console: 'shell', yml: 'yaml',
  toml: 'ini', 'c++': 'cpp', 'c#': 'csharp', cs: 'csharp', kt: 'kotlin', rb: 'ruby', rs: 'rust', golang: 'go', md: 'markdown',
  text: 'plaintext', txt: 'plaintext',
}

export function normalizeLanguage(lang: string | null | undefined): string {
  const l = String(lang ?? '').trim().toLowerCase()
  return ALIASES[l] ?? l
}

const TAB_LANGS = new Set(['go', 'makefile'])
const FOUR_LANGS = new Set(['python', 'python-repl', 'java', 'c', 'cpp', 'csharp', 'php', 'php-template', 'rust', 'kotlin', 'swift', 'objectivec', 'perl', 'vbnet', 'sql', 'arduino', 'markdown'])

export function indentUnit(lang: string | null | undefined): string {
  const l = normalizeLanguage(lang)
  return TAB_LANGS.has(l) ? '\t' : FOUR_LANGS.has(l) ? '    ' : '  '
}
