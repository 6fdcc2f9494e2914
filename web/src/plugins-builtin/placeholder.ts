// The page a built-in feature shows until its own views exist: the welcome
// view, loaded on first use.
import { defineAsyncComponent } from 'vue'

export const FeaturePlaceholder = defineAsyncComponent(() => import('@/app/views/WelcomeView.vue'))
