// Vietnamese catalogue: message key → text, assembled from one module per area
// of the shell and of each feature.
import { assembleCatalogue } from './areas'

export default assembleCatalogue(
  import.meta.glob('./vi/*.ts', { eager: true }),
  'vi',
  import.meta.glob('/src/plugins-builtin/*/i18n/vi/*.ts', { eager: true }),
)
