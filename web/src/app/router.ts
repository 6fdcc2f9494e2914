// Hash routes with the onboarding gate: until zelk:onboarding-done is set,
// every route but onboarding, login and register leads to onboarding.
import { createRouter, createWebHashHistory, createMemoryHistory, type RouteRecordRaw, type Router } from 'vue-router'
import { storedStartPage } from '@/stores/appSettings'
import { STORAGE_KEYS, readStored } from '@/services/storage'
import { getActivePinia } from 'pinia'
import { useAuthStore } from '@/stores/auth'
import WelcomeView from './views/WelcomeView.vue'
import FeatureRouteView from '@/plugins/views/FeatureRouteView.vue'
import { isBlocked } from '@/plugins/trust'

/** The built-in features' routes, each showing its plugin's page. */
const FEATURE_ROUTES: [string, string][] = [
  ['/notes', 'Notes'],
  ['/tasks', 'Tasks'],
  ['/calendar', 'Calendar'],
  ['/contacts', 'Contacts'],
  ['/kanban', 'Kanban'],
  ['/journal', 'Journal'],
  ['/files', 'Files'],
]

const OPEN_BEFORE_ONBOARDING = new Set(['Onboarding', 'Login', 'Register'])
/** Pages for signed-out users only: a signed-in user goes to "/". */
const GUEST_ONLY = new Set(['Login', 'Register'])

export function onboardingDone(): boolean {
  return readStored(STORAGE_KEYS.onboardingDone) !== null
}

export const routes: RouteRecordRaw[] = [
  // Notes blocked in the trust center does not run: the start page is Today.
  { path: '/', redirect: () => (storedStartPage() === 'today' || isBlocked('com.zelk.notes') ? '/today' : '/notes') },
  { path: '/onboarding', name: 'Onboarding', component: () => import('./views/OnboardingView.vue'), meta: { bare: true } },
  { path: '/login', name: 'Login', component: () => import('./views/auth/LoginView.vue'), meta: { bare: true } },
  { path: '/register', name: 'Register', component: () => import('./views/auth/RegisterView.vue'), meta: { bare: true } },
  { path: '/today', name: 'Today', component: () => import('./views/TodayView.vue') },
  { path: '/settings', name: 'Settings', component: () => import('./views/settings/SettingsView.vue') },
  { path: '/trash', name: 'Trash', component: () => import('./views/trash/TrashView.vue') },
  ...FEATURE_ROUTES.map(([path, name]): RouteRecordRaw => ({ path, name, component: FeatureRouteView })),
  { path: '/plugin/:id', name: 'DynamicPlugin', component: () => import('@/plugins/views/DynamicPluginView.vue') },
  { path: '/:pathMatch(.*)*', name: 'NotFound', component: WelcomeView },
]

export function createAppRouter(memory = false): Router {
  const router = createRouter({ history: memory ? createMemoryHistory() : createWebHashHistory(), routes })
  router.beforeEach((to) => {
    const name = String(to.name ?? '')
    if (GUEST_ONLY.has(name) && getActivePinia() && useAuthStore().isAuthenticated) return '/'
    if (!onboardingDone() && !OPEN_BEFORE_ONBOARDING.has(name)) return { name: 'Onboarding' }
    return true
  })
  if (!memory) followEarlyAddressChange(router)
  return router
}

/**
 * The router starts listening to the address only once its first navigation
 * has ended, and that navigation then writes its own route back into the
 * address. An address changed while it ran (a link or the shell opening a
 * route while the first page's code still loads) would be overwritten and
 * lost; this remembers the last such change and goes there once the router
 * is ready.
 */
function followEarlyAddressChange(router: Router): void {
  let early: string | null = null
  const seen = () => {
    early = window.location.hash.replace(/^#/, '') || '/'
  }
  window.addEventListener('popstate', seen)
  window.addEventListener('hashchange', seen)
  const follow = () => {
    window.removeEventListener('popstate', seen)
    window.removeEventListener('hashchange', seen)
    if (early !== null && early !== router.currentRoute.value.fullPath) router.replace(early).catch(() => undefined)
  }
  router.isReady().then(follow, follow)
}
