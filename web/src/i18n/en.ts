// English catalogue: message key → text, assembled from one module per area.
import { assembleCatalogue } from './areas'

export default assembleCatalogue(import.meta.glob('./en/*.ts', { eager: true }), 'en')
