// The built-in features' SQL sent again to the native commands, after the
// unit run that wrote it down (tests/native/featureSql.check.ts).
import { defineConfig } from 'vitest/config'

export default defineConfig({
  test: {
    include: ['tests/native/featureSql.check.ts'],
    environment: 'node',
  },
})
