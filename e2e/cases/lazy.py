"""Sandboxed plugins started on first use, in the desktop program.

A sandboxed sample plugin runs once (which leaves the record of what it
registered); after a restart of the program its sidebar item shows at once
while no frame of it exists, and clicking the item starts the frame and shows
the plugin's own view.
"""
import json
import pathlib
import time
import zipfile

import shell_e2e as h

LAZY_ID = "com.e2e.lazy"

LAZY = r"""
const { h } = window.Vue;
window.__ZELK_PLUGIN_EXPORT__ = { setup(ctx) {
  ctx.ui.registerSidebarItem({ id: 'main', label: 'Lazy sample', icon: 'lucide:Moon', component: {
    setup() { return () => h('div', { class: 'lazy-own' }, 'Awake'); },
  } });
} };
"""


def lazy_zip(folder):
    path = folder / f"{LAZY_ID}.zip"
    manifest = {"id": LAZY_ID, "name": "Lazy sample", "version": "1.0.0", "description": "e2e", "author": "e2e",
                "icon": "lucide:moon", "main": "dist/index.js", "permissions": [], "sandbox": True}
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("plugin.json", json.dumps(manifest))
        z.writestr("dist/index.js", LAZY)
    return path


FRAME = f'#zelk-sandbox-layer iframe[data-plugin-id="{LAZY_ID}"]'
ITEM = f'.sb-btn[data-id="{LAZY_ID}:main"]'


def frame_count(d):
    return d.run("return document.querySelectorAll(arguments[0]).length", FRAME)


def case_lazy_plugin_waits_for_its_sidebar_item_after_a_restart(ctx):
    folder = pathlib.Path(ctx["env"]["HOME"]) / "e2e-lazy"
    folder.mkdir(exist_ok=True)
    with h.Run(ctx["env"], ctx["port"], ctx["binary"]) as d:
        d.run("localStorage.setItem('zelk:onboarding-done', '1'); localStorage.setItem('zelk:locale', 'en')")
        h.call(d, "install_plugin_from_zip", {"zipPath": str(lazy_zip(folder))})
        h.call(d, "enable_plugin", {"id": LAZY_ID})
        h.reload_page(d)
        # The first run starts the frame at once and leaves its record.
        h.wait_for(lambda: d.run("return localStorage.getItem(arguments[0]) !== null", f"zelk:sandbox-snap:{LAZY_ID}"),
                   "the plugin's first run", timeout=60)
        assert frame_count(d) == 1
    with h.Run(ctx["env"], ctx["port"], ctx["binary"]) as d:
        h.wait_for(lambda: d.run("return !!document.querySelector(arguments[0])", ITEM), "the plugin's sidebar item",
                   timeout=60)
        assert d.run("return document.querySelector(arguments[0]).getAttribute('aria-label')", ITEM) == "Lazy sample"
        # The item is the plugin's finished start; a moment later there is still no frame of it.
        time.sleep(2)
        assert frame_count(d) == 0
        h.click(d, ITEM)
        h.wait_for(lambda: d.run("const f = document.querySelector(arguments[0]);"
                                 "return !!f && f.style.visibility === 'visible'", FRAME),
                   "the plugin's frame to show", timeout=60)
        assert frame_count(d) == 1
        d.frame(d.find(FRAME))
        h.wait_for(lambda: d.run("return document.querySelector('.lazy-own')?.textContent") == "Awake", "its own view")
        d.top()


RUN_CASES = [case_lazy_plugin_waits_for_its_sidebar_item_after_a_restart]
