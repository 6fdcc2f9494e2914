// What the plugin contexts need from the running interface beyond the stores:
// the router, the connected-accounts source and the notes import. Installed
// once at start-up; tests install their own.
export interface OAuthAccount {
  id: string
  provider: string
  [field: string]: unknown
}

export interface OAuthSource {
  getToken(provider: string, accountId: string): Promise<string>
  listAccounts(provider: string): OAuthAccount[]
}

export interface PluginHost {
  navigate(path: string): unknown
  oauth: OAuthSource
  importNotes?: (batch: unknown) => Promise<unknown>
}

/** Without connected accounts: no provider has any account. */
export const noAccounts: OAuthSource = {
  getToken: async (provider) => {
    throw new Error(`No connected ${provider} account`)
  },
  listAccounts: () => [],
}

let host: PluginHost = {
  navigate: (path) => {
    location.hash = `#${path}`
  },
  oauth: noAccounts,
}

export function installPluginHost(h: Partial<PluginHost>): void {
  host = { ...host, ...h }
}

export function pluginHost(): PluginHost {
  return host
}
