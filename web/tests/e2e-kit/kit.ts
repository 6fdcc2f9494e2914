// A page of the UI kit for the browser tests: built only in the e2e mode.
import { createApp } from 'vue'
import { createPinia } from 'pinia'
import '@/ui/theme.css'
import { initI18n } from '@/i18n'
import { plugInBrowserMock } from '@/app/browserMock'
import KitPage from './KitPage.vue'

plugInBrowserMock()
await initI18n()
createApp(KitPage).use(createPinia()).mount('#app')
