"""Plugin settings in the desktop program.

A settings page built on the settings form (the kanban plugin's): a number
typed and the page left at once is still saved, a ticked box is saved at once
with the page's "saved" notice, the reset button saves the defaults, and what
was saved is in the native registry and on the page again after a restart, in
Vietnamese and in English. A sandboxed plugin whose manifest carries a
settings schema has each value it sets checked against it: the refusals name
the rule, the accepted values reach the native registry.
"""
import json
import pathlib
import zipfile

import shell_e2e as h

KANBAN = "com.zelk.kanban"
PAGE = '.settings__tab[data-tab-id="kanban-settings"]'
WIP = ".kb-set__num[type='number']"
COUNT_BOX = ".kb-set__check input"


def native(d, pid, key):
    text = h.call(d, "plugin_setting_get", {"pluginId": pid, "key": key})
    return None if text is None else json.loads(text)


def open_page(d):
    h.go_to(d, "#/settings", PAGE, "the kanban settings tab", timeout=60)
    h.click(d, PAGE)
    h.wait_for(lambda: d.run("return !!document.querySelector(arguments[0])", WIP), "the kanban settings page", timeout=30)


def shown(d):
    return d.run("return [document.querySelector(arguments[0]).value, document.querySelector(arguments[1]).checked]",
                 WIP, COUNT_BOX)


def case_settings_form_saves_as_it_changes_and_across_a_restart(ctx):
    ctx = h.own_home(ctx, "plugin-settings")
    with h.Run(ctx["env"], ctx["port"], ctx["binary"]) as d:
        h.prepare_page(d, "vi")
        open_page(d)
        assert shown(d) == ["0", True], shown(d)
        # Typed, and the page left at once: the pending save still happens.
        h.send_keys(d, WIP, "\ue003" + "7")
        d.run("location.hash = '#/today'")
        h.wait_for(lambda: native(d, KANBAN, "defaultWipLimit") == 7, "the typed limit saved", timeout=10)
        # A ticked box is saved at once, and the page says so.
        open_page(d)
        assert shown(d) == ["7", True], shown(d)
        d.run("document.querySelector(arguments[0]).click()", COUNT_BOX)
        h.wait_for(lambda: native(d, KANBAN, "showCardCount") is False, "the box saved", timeout=10)
        h.wait_for(lambda: d.run("return document.querySelector('.kb-set__saved')?.textContent.trim()") == "Đã lưu",
                   "the saved notice")
        # The notice goes again after a while.
        h.wait_for(lambda: not d.run("return !!document.querySelector('.kb-set__saved')"), "the notice gone", timeout=10)
        d.run("localStorage.setItem('zelk:locale', 'en')")

    with h.Run(ctx["env"], ctx["port"], ctx["binary"]) as d:
        open_page(d)
        assert shown(d) == ["7", False], shown(d)
        assert "Default card limit" in d.run("return document.querySelector('.kb-set').textContent")
        # Reset: the defaults are saved, the limit after its quiet time.
        d.run("[...document.querySelectorAll('.kb-set__foot button')].find(b => b.textContent.trim() === 'Reset').click()")
        h.wait_for(lambda: native(d, KANBAN, "showCardCount") is True and native(d, KANBAN, "defaultWipLimit") == 0,
                   "the defaults saved", timeout=10)
        h.wait_for(lambda: d.run("return document.querySelector('.kb-set__saved')?.textContent.trim()") == "Saved successfully",
                   "the saved notice in English")
        assert shown(d) == ["0", True], shown(d)


SCHEMA_ID = "com.e2e.schema"
SCHEMA = {"view": {"type": "string", "enum": ["grid", "list"], "default": "grid"},
          "size": {"type": "number", "min": 64, "max": 512, "default": 64},
          "wrap": {"type": "boolean", "default": False}}
TRIES = r"""
window.__ZELK_PLUGIN_EXPORT__ = { async setup(ctx) {
  const out = [];
  for (const [key, value] of [['view', 'table'], ['view', 'list'], ['size', 10], ['size', 600], ['size', '100'],
                              ['size', 64], ['wrap', 'yes'], ['wrap', true], ['free', { any: 1 }]]) {
    try { await ctx.settings.set(key, value); out.push('ok'); } catch (e) { out.push(String((e && e.message) || e)); }
  }
  await ctx.storage.setItem('result', JSON.stringify(out));
} };
"""


def case_sandboxed_settings_checked_against_the_manifest_schema(ctx):
    ctx = h.own_home(ctx, "plugin-schema")
    folder = pathlib.Path(ctx["env"]["HOME"]) / "e2e-schema"
    folder.mkdir(exist_ok=True)
    path = folder / f"{SCHEMA_ID}.zip"
    manifest = {"id": SCHEMA_ID, "name": "Schema", "version": "1.0.0", "description": "e2e", "author": "e2e",
                "icon": "lucide:sliders", "main": "dist/index.js", "permissions": [], "sandbox": True, "settings": SCHEMA}
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("plugin.json", json.dumps(manifest))
        z.writestr("dist/index.js", TRIES)
    with h.Run(ctx["env"], ctx["port"], ctx["binary"]) as d:
        h.prepare_page(d)
        h.call(d, "install_plugin_from_zip", {"zipPath": str(path)})
        h.call(d, "enable_plugin", {"id": SCHEMA_ID})
        h.reload_page(d)
        h.wait_for(lambda: h.plugin_result(d, SCHEMA_ID) is not None, "the plugin's tries", timeout=60)
        assert h.plugin_result(d, SCHEMA_ID) == [
            'Setting "view" must be one of: grid, list', "ok",
            'Setting "size" must be >= 64', 'Setting "size" must be <= 512', 'Setting "size" must be a finite number', "ok",
            'Setting "wrap" must be a boolean', "ok",
            "ok",
        ], h.plugin_result(d, SCHEMA_ID)
        assert [native(d, SCHEMA_ID, k) for k in ["view", "size", "wrap", "free"]] == ["list", 64, True, {"any": 1}]


RUN_CASES = [case_settings_form_saves_as_it_changes_and_across_a_restart,
             case_sandboxed_settings_checked_against_the_manifest_schema]
