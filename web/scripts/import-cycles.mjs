// The import-cycle check of the lint: reads every module of src/ (the script
// blocks of .vue files included), follows its imports inside src/ (static
// imports and re-exports, dynamic import() calls and import.meta.glob
// patterns; type-only imports are erased from the build and do not count)
// and fails when any module can reach itself. Each circle is printed as one
// path through it, so the edge to cut can be read off.
//
//   node scripts/import-cycles.mjs [--dot] [FOLDER]
//
// --dot prints the circles' graph; FOLDER (default src/) is the tree to check,
// with "@/" naming it and "/src/" in glob patterns its own root.
import { readdirSync, readFileSync, statSync } from 'node:fs'
import { dirname, join, relative, resolve, sep } from 'node:path'
import { fileURLToPath, pathToFileURL } from 'node:url'
import ts from 'typescript'

const WEB = resolve(dirname(fileURLToPath(import.meta.url)), '..')
const EXTENSIONS = ['', '.ts', '.vue', '/index.ts']

/** Every .ts and .vue file under a folder, as absolute paths. */
function sources(dir) {
  const out = []
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, e.name)
    if (e.isDirectory()) out.push(...sources(path))
    else if (/\.(ts|vue)$/.test(e.name) && !e.name.endsWith('.d.ts')) out.push(path)
  }
  return out
}

/** The script of a module: a .vue file's <script> blocks, a .ts file whole. */
function scriptOf(path) {
  const text = readFileSync(path, 'utf8')
  if (!path.endsWith('.vue')) return text
  return [...text.matchAll(/<script\b[^>]*>([\s\S]*?)<\/script>/g)].map((m) => m[1]).join('\n')
}

function isFile(path) {
  try {
    return statSync(path).isFile()
  } catch {
    return false
  }
}

/** The file a specifier names inside src/, or null for a package or a file outside. */
function resolveSpecifier(SRC, from, spec) {
  const bare = spec.replace(/\?.*$/, '')
  let base
  if (bare.startsWith('@/')) base = join(SRC, bare.slice(2))
  else if (bare.startsWith('/src/')) base = join(SRC, bare.slice('/src/'.length))
  else if (bare.startsWith('.')) base = resolve(dirname(from), bare)
  else return null
  for (const ext of EXTENSIONS) if (isFile(base + ext)) return base + ext
  return null
}

/** The files an import.meta.glob pattern ("/src/x/*\/index.ts") matches. */
function globMatches(SRC, from, pattern, files) {
  const abs = pattern.startsWith('/src/') ? join(SRC, pattern.slice('/src/'.length)) : resolve(dirname(from), pattern)
  const re = new RegExp(
    '^' +
      abs
        .split(sep)
        .join('/')
        .replace(/[.+^${}()|[\]\\]/g, '\\$&')
        .replace(/\*\*\//g, '(?:.*/)?')
        .replace(/\*/g, '[^/]*') +
      '$',
  )
  return files.filter((f) => re.test(f.split(sep).join('/')))
}

/** A named import binding that is a value (not `type X`). */
const valueBinding = (el) => !el.isTypeOnly

/** The specifiers a module imports at run time, each once. */
function importsOf(SRC, path, files) {
  const sf = ts.createSourceFile(path, scriptOf(path), ts.ScriptTarget.Latest, true, ts.ScriptKind.TS)
  const targets = new Set()
  const add = (spec) => {
    const to = resolveSpecifier(SRC, path, spec)
    if (to) targets.add(to)
  }
  const visit = (node) => {
    if (ts.isImportDeclaration(node) && ts.isStringLiteral(node.moduleSpecifier)) {
      const clause = node.importClause
      const erased =
        clause &&
        (clause.isTypeOnly ||
          (!clause.name && clause.namedBindings && ts.isNamedImports(clause.namedBindings) && clause.namedBindings.elements.length > 0 && !clause.namedBindings.elements.some(valueBinding)))
      if (!erased) add(node.moduleSpecifier.text)
    } else if (ts.isExportDeclaration(node) && node.moduleSpecifier && ts.isStringLiteral(node.moduleSpecifier)) {
      const erased = node.isTypeOnly || (node.exportClause && ts.isNamedExports(node.exportClause) && node.exportClause.elements.length > 0 && !node.exportClause.elements.some(valueBinding))
      if (!erased) add(node.moduleSpecifier.text)
    } else if (ts.isCallExpression(node)) {
      const [arg] = node.arguments
      if (node.expression.kind === ts.SyntaxKind.ImportKeyword && arg && ts.isStringLiteralLike(arg)) add(arg.text)
      const callee = node.expression
      if (
        ts.isPropertyAccessExpression(callee) &&
        callee.name.text === 'glob' &&
        ts.isMetaProperty(callee.expression) &&
        arg &&
        (ts.isStringLiteralLike(arg) || ts.isArrayLiteralExpression(arg))
      ) {
        const patterns = ts.isArrayLiteralExpression(arg) ? arg.elements.filter(ts.isStringLiteralLike).map((e) => e.text) : [arg.text]
        for (const p of patterns) if (!p.startsWith('!')) for (const f of globMatches(SRC, path, p, files)) targets.add(f)
      }
    }
    ts.forEachChild(node, visit)
  }
  visit(sf)
  targets.delete(path)
  return [...targets]
}

/** Tarjan's strongly connected components with more than one module. */
function circles(graph) {
  const index = new Map()
  const low = new Map()
  const stack = []
  const onStack = new Set()
  const found = []
  let next = 0
  const connect = (v) => {
    index.set(v, next)
    low.set(v, next)
    next++
    stack.push(v)
    onStack.add(v)
    for (const w of graph.get(v) ?? []) {
      if (!index.has(w)) {
        connect(w)
        low.set(v, Math.min(low.get(v), low.get(w)))
      } else if (onStack.has(w)) low.set(v, Math.min(low.get(v), index.get(w)))
    }
    if (low.get(v) === index.get(v)) {
      const part = []
      let w
      do {
        w = stack.pop()
        onStack.delete(w)
        part.push(w)
      } while (w !== v)
      if (part.length > 1) found.push(part)
    }
  }
  for (const v of graph.keys()) if (!index.has(v)) connect(v)
  return found
}

/** One shortest path from a module of a circle back to itself, inside the circle. */
function loopThrough(graph, part) {
  const members = new Set(part)
  const start = [...part].sort()[0]
  const prev = new Map([[start, null]])
  const queue = [start]
  while (queue.length > 0) {
    const v = queue.shift()
    for (const w of graph.get(v) ?? []) {
      if (!members.has(w)) continue
      if (w === start) {
        const path = [start]
        for (let at = v; at !== start; at = prev.get(at)) path.splice(1, 0, at)
        return [...path, start]
      }
      if (!prev.has(w)) {
        prev.set(w, v)
        queue.push(w)
      }
    }
  }
  return [start]
}

/**
 * The import circles of a source tree: each as one path through it (module
 * names relative to the tree's parent, the first again at the end), longest
 * first, with the graph among the circles' modules.
 */
export function findCycles(src) {
  const SRC = resolve(src)
  const files = sources(SRC)
  const graph = new Map(files.map((f) => [f, importsOf(SRC, f, files)]))
  const name = (f) => relative(dirname(SRC), f).split(sep).join('/')
  const found = circles(graph).sort((a, b) => b.length - a.length)
  const edges = []
  for (const part of found) {
    const members = new Set(part)
    for (const v of part) for (const w of graph.get(v)) if (members.has(w)) edges.push([name(v), name(w)])
  }
  return { modules: files.length, cycles: found.map((part) => loopThrough(graph, part).map(name)), edges }
}

if (process.argv[1] && import.meta.url === pathToFileURL(resolve(process.argv[1])).href) {
  const folder = process.argv.slice(2).find((a) => !a.startsWith('--'))
  const { modules, cycles, edges } = findCycles(folder ?? join(WEB, 'src'))
  if (process.argv.includes('--dot')) console.log(['digraph circles {', ...edges.map(([a, b]) => `  "${a}" -> "${b}"`), '}'].join('\n'))
  if (cycles.length === 0) {
    console.log(`import cycles: none among ${modules} modules`)
  } else {
    for (const loop of cycles) console.error(`import cycle of ${loop.length - 1} modules:\n  ${loop.join('\n  → ')}`)
    console.error(`${cycles.length} import cycle(s): cut one import of each`)
    process.exitCode = 1
  }
}
