// @vitest-environment node
// The built style sheets' user-select check, and the build's Lightning CSS
// pass for the program's engine that adds the `-webkit-` form it looks for.
import { describe, it, expect } from 'vitest'
import browserslist from 'browserslist'
import { browserslistToTargets, transform } from 'lightningcss'
import { fileURLToPath } from 'node:url'
import { unprefixedUserSelect } from '../../scripts/css-prefixes.mjs'

describe('the user-select prefix check', () => {
  it.each([
    ['a bare rule', '.a{user-select:none}', ['.a {user-select:none}']],
    ['one bare rule among prefixed ones', '.a{-webkit-user-select:none;user-select:none}.b[data-v-1]{cursor:grab;user-select:text}', ['.b[data-v-1] {cursor:grab;user-select:text}']],
    ['a bare rule inside a media block', '@media (hover:hover){.c{ User-Select : all }}', ['.c {User-Select : all}']],
    ['a prefixed rule', '.a{-webkit-user-select:none;user-select:none}', []],
    ['a comment and a longer property name', '/* .x{user-select:none} */.a{-moz-user-select-like:1}', []],
  ])('%s', (_what, css, bad) => {
    expect(unprefixedUserSelect(css)).toEqual(bad)
  })

  it('passes what the build makes for the engine in .browserslistrc', () => {
    const targets = browserslistToTargets(browserslist(undefined, { path: fileURLToPath(new URL('../..', import.meta.url)) }))
    const source = '.card{cursor:grab;user-select:none}.code{user-select:all}'
    const out = transform({ filename: 'x.css', code: Buffer.from(source), minify: true, targets }).code.toString()
    expect(out).toContain('-webkit-user-select:none')
    expect(unprefixedUserSelect(out)).toEqual([])
    expect(unprefixedUserSelect(source)).toHaveLength(2)
  })
})
