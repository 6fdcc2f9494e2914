// English catalogue: message key → text, assembled from one module per area
// of the shell and of each feature.
import { assembleCatalogue } from './areas'

export default assembleCatalogue(
  import.meta.glob('./en/*.ts', { eager: true }),
  'en',
  import.meta.glob('/src/plugins-builtin/*/i18n/en/*.ts', { eager: true }),
)
