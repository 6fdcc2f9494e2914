"""The plugin manager in the real program: a plugin zip made by the test is
imported through the file dialog (answered by the test), its permissions are shown before it
runs, agreeing starts it (its page and sidebar item appear), and blocking it
in the trust center stops it and disables it."""
import json
import time
import zipfile

import shell_e2e as h

PID = "com.e2e.clock"
CODE = """
const { h } = window.Vue;
window.__ZELK_PLUGIN_EXPORT__ = { async setup(ctx) {
  ctx.ui.registerSidebarItem({ id: 'main', label: 'E2E Clock', icon: 'lucide:Clock', component: {
    setup() { return () => h('p', { class: 'e2e-clock' }, 'tick'); },
  } });
  await ctx.storage.setItem('result', JSON.stringify('started'));
} };
"""


def clock_zip(folder):
    path = folder / "e2e-clock.zip"
    manifest = {"id": PID, "name": "E2E Clock", "version": "1.0.0", "description": "e2e", "author": "e2e",
                "icon": "lucide:clock", "main": "dist/index.js", "permissions": ["network"], "sandbox": True}
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("plugin.json", json.dumps(manifest))
        z.writestr("dist/index.js", CODE)
    return path


def exists(d, css):
    return d.run("return !!document.querySelector(arguments[0])", css)


def sidebar_item(d):
    """The plugin's sidebar item, in the rail or in the all-plugins panel: the rail shows the first
    eight items, and with the lazy case's plugin installed this one is the ninth whenever that
    plugin registered first."""
    return d.run("""const key = arguments[0];
        if (document.querySelector(`.sidebar [data-id="${key}"]`)) return true;
        const registry = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('shellRegistry');
        return registry.sortedSidebarItems.some((i) => i.id === key)""", f"{PID}:main")


def enabled(d):
    return next((r["enabled"] for r in h.call(d, "get_plugins", {}) if r["id"] == PID), None)


def case_imported_plugin_asks_runs_and_stops_when_blocked(ctx):
    env = ctx["env"]
    folder = h.pathlib.Path(env["HOME"]) / "e2e-manager"
    folder.mkdir(exist_ok=True)
    package = clock_zip(folder)
    dialogs = h.FileDialogQueue(env)
    with h.Run(dialogs.env, ctx["port"], ctx["binary"]) as d:
        d.run("localStorage.setItem('zelk:onboarding-done', '1'); localStorage.setItem('zelk:locale', 'en')")
        h.reload_page(d)
        trust_before = d.run("return localStorage.getItem('zelk:plugin-trust')")
        d.run("location.hash = '#/settings?tab=plugins'")
        dialogs.answer(package)
        h.click(d, '[data-action="import"]')
        # Listed but off, its permissions shown before any of its code runs.
        h.wait_for(lambda: exists(d, '[data-testid="plugin-consent"] [data-permission="network"]'), "the consent dialog")
        assert [(a["kind"], a["multiple"]) for a in dialogs.asked()] == [("open", False)], dialogs.asked()
        assert enabled(d) is False
        assert h.plugin_result(d, PID) is None
        assert d.run("return document.querySelector('[data-testid=\"plugin-consent\"] [data-field=\"signature\"]').textContent") == "Unsigned"
        h.click(d, ".pcm-agree")
        h.wait_for(lambda: sidebar_item(d), "the plugin's sidebar item", timeout=40)
        h.wait_for(lambda: h.plugin_result(d, PID) == "started", "the plugin's setup", timeout=40)
        assert enabled(d) is True
        d.run("location.hash = arguments[0]", f"#/plugin/{PID}")
        h.wait_for(lambda: exists(d, f'.plugin-page .sandbox-surface[data-plugin-id="{PID}"]'), "the plugin's page", timeout=30)
        assert exists(d, f'#zelk-sandbox-layer iframe[data-plugin-id="{PID}"]')
        assert not exists(d, ".plugin-page .ui-error")

        # Blocking it in the trust center stops it and disables it.
        d.run("location.hash = '#/settings?tab=privacy'")
        h.click(d, f'.tcv__row[data-plugin-id="{PID}"] [data-level="blocked"]')
        h.wait_for(lambda: not sidebar_item(d), "the plugin to stop")
        h.wait_for(lambda: enabled(d) is False, "the plugin to be disabled")
        h.wait_for(lambda: not exists(d, f'#zelk-sandbox-layer iframe[data-plugin-id="{PID}"]'), "the plugin's frame to go")
        # It stays off after a restart of the page.
        h.reload_page(d)
        time.sleep(3)
        assert not sidebar_item(d)

        # The data folder and storage the other cases share, as they were.
        h.call(d, "remove_plugin_with_data", {"id": PID})
        d.run("localStorage.removeItem(arguments[0]);"
              "arguments[1] === null ? localStorage.removeItem('zelk:plugin-trust') : localStorage.setItem('zelk:plugin-trust', arguments[1])",
              f"plugin.{PID}.__kv__.result", trust_before)
        assert enabled(d) is None


RUN_CASES = [case_imported_plugin_asks_runs_and_stops_when_blocked]
