// The plugin loader module, fetched on the first call: with the plugin
// contexts and the sandbox host it brings, it starts after the first frame,
// and the screens and the registry's actions reach it through this.
export const pluginLoader = () => import('./loader')
