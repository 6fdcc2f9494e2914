// The settings view's tab table and its search: the built-in tabs in their
// groups and order, each with the words a search matches besides its label.
// A tab whose page is not part of the interface yet has no component and is
// left out of the list.
import type { Component } from 'vue'
import { foldForSearch } from '@/services/fold'
import type { MessageKey } from '@/i18n'

export interface SettingsTab {
  id: string
  /** A catalogue key, or a fixed text (`text`). */
  label: MessageKey | { text: string }
  icon: string
  keywords: MessageKey | { text: string }
  component?: () => Promise<Component>
  /** The label and icon while a user is signed in, when they differ. */
  signedIn?: { label: MessageKey; icon: string }
}

export interface SettingsGroup {
  label: MessageKey | { text: string }
  tabs: SettingsTab[]
}

export interface PluginSettingsTab {
  id: string
  label: string
}

/** What a search shows: the groups with their matching tabs, and the matching plugin pages. */
export interface TabMatch<G, P> {
  groups: G[]
  plugins: P[]
}

/** A tab matches when its label, a space and its keywords contain the folded query; an empty query matches all. */
export function tabMatches(label: string, keywords: string, query: string): boolean {
  const q = foldForSearch(query.trim())
  if (q === '') return true
  return foldForSearch(`${label} ${keywords}`).includes(q)
}

/**
 * The groups (with only their matching tabs; groups left empty are dropped)
 * and the plugin pages that match the query.
 */
export function filterTabs<T extends { label: string; keywords: string }, P extends { label: string }>(
  groups: { label: string; tabs: T[] }[],
  plugins: P[],
  query: string,
): TabMatch<{ label: string; tabs: T[] }, P> {
  const out = groups
    .map((g) => ({ label: g.label, tabs: g.tabs.filter((tab) => tabMatches(tab.label, tab.keywords, query)) }))
    .filter((g) => g.tabs.length > 0)
  return { groups: out, plugins: plugins.filter((p) => tabMatches(p.label, '', query)) }
}

const page = (load: () => Promise<{ default: Component }>) => async () => (await load()).default

/** The built-in tabs, grouped, in their order. */
export const SETTINGS_GROUPS: SettingsGroup[] = [
  {
    label: 'settings.groupGeneral',
    tabs: [{ id: 'general', label: 'settings.tabGeneral', icon: 'lucide:House', keywords: 'settings.kwGeneral', component: page(() => import('./GeneralSettingsView.vue')) }],
  },
  {
    label: 'settings.groupAccount',
    tabs: [
      {
        id: 'profile',
        label: 'settings.tabSignIn',
        icon: 'lucide:CornerDownLeft',
        signedIn: { label: 'settings.tabAccount', icon: 'lucide:UserCircle2' },
        keywords: 'settings.kwProfile',
        component: page(() => import('./account/ProfileView.vue')),
      },
      { id: 'security', label: 'settings.tabSecurity', icon: 'lucide:Shield', keywords: 'settings.kwSecurity', component: page(() => import('./SecuritySettingsView.vue')) },
      { id: 'devices', label: 'settings.tabDevices', icon: 'lucide:Monitor', keywords: 'settings.kwDevices', component: page(() => import('./account/DevicesView.vue')) },
    ],
  },
  {
    label: 'settings.groupData',
    tabs: [
      { id: 'system', label: 'settings.tabSystem', icon: 'lucide:RefreshCw', keywords: 'settings.kwSystem', component: page(() => import('./SystemStatusView.vue')) },
      { id: 'export', label: 'settings.tabExport', icon: 'lucide:Download', keywords: 'settings.kwExport', component: page(() => import('./dataExport/DataExportView.vue')) },
    ],
  },
  {
    label: 'settings.groupPlugin',
    tabs: [
      { id: 'plugins', label: 'settings.tabPlugins', icon: 'lucide:LayoutGrid', keywords: 'settings.kwPlugins', component: page(() => import('./plugins/PluginManagerView.vue')) },
      { id: 'privacy', label: 'settings.tabPrivacy', icon: 'lucide:ShieldCheck', keywords: 'settings.kwPrivacy', component: page(() => import('./plugins/PrivacyView.vue')) },
    ],
  },
  {
    label: 'settings.groupIntegrations',
    tabs: [
      { id: 'connected', label: 'settings.tabConnected', icon: 'lucide:Users', keywords: { text: 'oauth google github microsoft facebook' }, component: page(() => import('./ConnectedAccountsView.vue')) },
      { id: 'email', label: { text: 'Email SMTP' }, icon: 'lucide:Mail', keywords: 'settings.kwEmail', component: page(() => import('./SmtpSettingsView.vue')) },
      { id: 'automation', label: 'settings.tabAutomation', icon: 'lucide:Zap', keywords: 'settings.kwAutomation', component: page(() => import('./AutomationView.vue')) },
    ],
  },
]
