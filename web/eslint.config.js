// Lint rules of the web interface: recommended Vue 3 rules and the TypeScript
// rules that use type information (a promise left floating, a promise where a
// plain value belongs, unsafe any), over the same tsconfig as the type check.
import pluginVue from 'eslint-plugin-vue'
import { defineConfigWithVueTs, vueTsConfigs } from '@vue/eslint-config-typescript'

export default defineConfigWithVueTs(
  { ignores: ['dist/**', 'node_modules/**'] },
  // A disable comment that silences nothing is an error (tests/typecheck/lint.ts
  // relies on it to keep the promise rules on).
  { linterOptions: { reportUnusedDisableDirectives: 'error' } },
  pluginVue.configs['flat/essential'],
  vueTsConfigs.recommendedTypeChecked,
  {
    rules: {
      'vue/multi-word-component-names': 'off',
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_' }],
      '@typescript-eslint/no-floating-promises': 'error',
      '@typescript-eslint/no-misused-promises': 'error',
      // An async function without await is how a function says that its
      // failures reject instead of throwing.
      '@typescript-eslint/require-await': 'off',
    },
  },
  {
    // A command fails with a plain text (the native error), so the bridge,
    // the browser mock and the tests' stand-in backends throw and reject texts.
    files: ['src/native/**', 'tests/**'],
    rules: {
      '@typescript-eslint/only-throw-error': 'off',
      '@typescript-eslint/prefer-promise-reject-errors': 'off',
    },
  },
  {
    // A built-in feature (src/plugins-builtin/<feature>/: plugin.json and an
    // index.ts whose default export is its PluginDefinition) reaches the shell,
    // the data and the native side through its plugin context alone.
    files: ['src/plugins-builtin/**'],
    rules: {
      '@typescript-eslint/no-restricted-imports': [
        'error',
        {
          patterns: [
            {
              group: ['@/native', '@/native/*', '@/stores/*', '@/plugins/*'],
              allowTypeImports: true,
              message: 'A built-in feature uses its plugin context (ctx) for the shell, data and native calls.',
            },
          ],
        },
      ],
    },
  },
  {
    // The shell (app/), the services, the shell stores and the entry point
    // iterate what features register through their plugin context and never
    // name a built-in feature's module; the browser mock is plugged in by the
    // entry point (through app/browserMock.ts) and by tests alone.
    // tests/typecheck/boundaries.ts keeps both rules on.
    files: ['src/app/**', 'src/services/**', 'src/stores/**', 'src/main.ts', 'tests/typecheck/boundaries.ts'],
    ignores: ['src/app/browserMock.ts'],
    rules: {
      '@typescript-eslint/no-restricted-imports': [
        'error',
        {
          patterns: [
            {
              group: ['@/plugins-builtin', '@/plugins-builtin/**', '**/plugins-builtin', '**/plugins-builtin/**'],
              message: 'The shell reaches a feature through what it registers in its plugin context, not its modules.',
            },
            {
              group: ['@/native/mock', '@/native/mock/**', '**/native/mock', '**/native/mock/**'],
              message: 'The browser mock is plugged in by main.ts (app/browserMock.ts) only.',
            },
          ],
        },
      ],
    },
  },
  {
    // The browser mock is a leaf: it answers the commands from the native
    // layer's own types and imports nothing above it (tests/typecheck/mockLeaf.ts
    // keeps the rule on).
    files: ['src/native/mock/**', 'tests/typecheck/mockLeaf.ts'],
    rules: {
      '@typescript-eslint/no-restricted-imports': [
        'error',
        {
          patterns: [
            {
              group: ['@/*', '!@/native', '!@/native/*', '../../**'],
              message: 'The browser mock imports only the native layer (bridge, commands, plugin ids).',
            },
          ],
        },
      ],
    },
  },
)
