// The built style sheets' check for the desktop program's engine: WebKitGTK
// reads `user-select` only in its `-webkit-` form (CSS.supports('user-select',
// 'none') is false there), so a rule that sets the property without that form
// does nothing in the program. Lightning CSS adds the form for the build's
// browserslist target; this check fails the build when one is missing.

/** The declaration blocks (innermost braces) that set `user-select` without `-webkit-user-select`, as "selector { body }". */
export function unprefixedUserSelect(css) {
  const out = []
  const text = css.replace(/\/\*[\s\S]*?\*\//g, '')
  for (const m of text.matchAll(/([^{};]*)\{([^{}]*)\}/g)) {
    const body = m[2]
    const names = [...body.matchAll(/(?:^|;)\s*([-\w]+)\s*:/g)].map((d) => d[1].toLowerCase())
    if (names.includes('user-select') && !names.includes('-webkit-user-select')) out.push(`${m[1].trim()} {${body.trim()}}`)
  }
  return out
}

/** A Vite plugin that refuses a bundle whose CSS has such a block. */
export function userSelectPrefixCheck() {
  return {
    name: 'zelk-user-select-prefix',
    apply: 'build',
    generateBundle(_options, bundle) {
      for (const [name, file] of Object.entries(bundle)) {
        if (file.type !== 'asset' || !name.endsWith('.css')) continue
        const bad = unprefixedUserSelect(String(file.source))
        if (bad.length > 0) this.error(`${name}: user-select without its -webkit- form (WebKitGTK ignores it): ${bad.join('; ')}`)
      }
    },
  }
}
