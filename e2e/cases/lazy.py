"""Sandboxed plugins started on first use, in the desktop program.

A sandboxed sample plugin runs once (which leaves the record of what it
registered); after a restart of the program its sidebar item shows at once
while no frame of it exists, and clicking the item starts the frame and shows
the plugin's own view. Plugins that registered a settings page, a command or
a search stand in the same way, in Vietnamese and in English: the page's tab,
the palette's row and the search's answers start each one on first use; a
one-letter query starts nothing; a plugin whose search kept finding nothing is
offered as a deeper search and started by it; switching start on demand off
starts every sleeping plugin, and the next start runs them all at once.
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


# One plugin of each kind: `kind` decides what it registers besides its
# sidebar item; its setup waits a moment, so a waking view shows its spinner.
KINDS = {
    "com.e2e.moon.page": "page",
    "com.e2e.moon.cmd": "cmd",
    "com.e2e.moon.find": "find",
    "com.e2e.moon.deep": "find",
    "com.e2e.moon.rest": "rest",
}
MOON = r"""
const { h, ref } = window.Vue;
const KIND = %s, LABEL = %s;
let context;
window.__ZELK_PLUGIN_EXPORT__ = {
  beforeIdleUnload() { void context.storage.setItem('asked', String(Date.now())); },
  async setup(ctx) {
  context = ctx;
  await new Promise((r) => setTimeout(r, 1500));
  ctx.ui.registerSidebarItem({ id: 'main', label: LABEL, icon: 'lucide:Moon', component: {
    setup() { return () => h('div', { class: 'moon-own' }, LABEL); },
  } });
  if (KIND === 'page') ctx.ui.registerSettingsPage({ id: 'moon-shade', label: 'Moon shade', icon: 'lucide:Moon', component: {
    setup() {
      const shade = ref(ctx.settings.get('shade', 'none'));
      const set = async () => { await ctx.settings.set('shade', 'dark'); shade.value = ctx.settings.get('shade', 'none'); };
      return () => h('div', { class: 'moon-shade' }, [h('span', { class: 'moon-shade__value' }, String(shade.value)),
        h('button', { class: 'moon-shade__set', onClick: set }, 'Dark')]);
    },
  } });
  if (KIND === 'cmd') ctx.ui.registerCommand({ id: 'moon-cmd', label: 'Moon command', icon: 'lucide:Moon',
    handler: () => ctx.storage.setItem('ran', 'yes') });
  if (KIND === 'find') ctx.search.register({ label: LABEL, query: async (q) => [{ id: 'r', title: LABEL + ' found ' + q }] });
} };
"""


def moon_zip(folder, pid):
    path = folder / f"{pid}.zip"
    label = "Moon " + pid.rsplit(".", 1)[1]
    manifest = {"id": pid, "name": label, "version": "1.0.0", "description": "e2e", "author": "e2e",
                "icon": "lucide:moon", "main": "dist/index.js", "permissions": ["search:register"], "sandbox": True}
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("plugin.json", json.dumps(manifest))
        z.writestr("dist/index.js", MOON % (json.dumps(KINDS[pid]), json.dumps(label)))
    return path


def frames_of(d, pid):
    return d.run("return document.querySelectorAll(arguments[0]).length",
                 f'#zelk-sandbox-layer iframe[data-plugin-id="{pid}"]')


def registered(d, key):
    """Whether the shell's registry holds the sidebar item `key` (the sidebar itself shows only the first few)."""
    return d.run("const s = document.querySelector('#app')?.__vue_app__?.config.globalProperties.$pinia._s.get('shellRegistry');"
                 "return !!s && s.sidebarItems.has(arguments[0])", key)


def running(d):
    return {pid for pid in KINDS if frames_of(d, pid) > 0}


def shown_frame(d, pid):
    css = f'#zelk-sandbox-layer iframe[data-plugin-id="{pid}"]'
    return d.run("const f = document.querySelector(arguments[0]); return !!f && f.style.visibility === 'visible'", css)


def in_frame(d, pid, script, *args):
    d.frame(d.find(f'#zelk-sandbox-layer iframe[data-plugin-id="{pid}"]'))
    try:
        return d.run(script, *args)
    finally:
        d.top()


def key(d, k, **mods):
    d.run("window.dispatchEvent(new KeyboardEvent('keydown', Object.assign({key: arguments[0], bubbles: true}, arguments[1])))",
          k, mods)


def search(d, q):
    """Types `q` into the global search (Ctrl+P), opening it first."""
    if not d.run("return !!document.querySelector('.gs__input')"):
        key(d, "p", ctrlKey=True)
        h.wait_for(lambda: d.run("return !!document.querySelector('.gs__input')"), "the global search")
    d.run("const i = document.querySelector('.gs__input'); i.value = arguments[0]; i.dispatchEvent(new Event('input'))", q)


def titles(d):
    return d.run("return [...document.querySelectorAll('.gs__title')].map(e => e.textContent)")


def sleeping_row(d):
    return d.run("return document.querySelector('[data-testid=\"search-sleeping\"]')?.textContent.trim() ?? null")


def options_dialog(d):
    """The plugin options dialog of the plugin manager, opened; answers its text."""
    h.go_to(d, "#/settings?tab=plugins", '[data-action="plugin-settings"]', "the plugin manager")
    h.click(d, '[data-action="plugin-settings"]')
    h.wait_for(lambda: d.run("return !!document.querySelector('[data-testid=\"plugin-settings\"]')"), "the plugin options")
    return d.run("return document.querySelector('[data-testid=\"plugin-settings\"]').closest('[role=\"dialog\"]').textContent")


OPTION_TEXTS = {
    "vi": ["Cài đặt plugin", "Hiệu năng", "Khởi động plugin khi cần", "Gỡ plugin không dùng khỏi bộ nhớ sau"],
    "en": ["Plugin settings", "Performance", "Start plugins on demand", "Unload idle plugins after"],
}
IDLE_HINT = {"vi": "Chỉ dùng được khi bật khởi động plugin khi cần", "en": "Available only when plugins start on demand"}


def case_lazy_page_command_and_search_start_their_plugin(ctx):
    ctx = h.own_home(ctx, "lazy-kinds")
    folder = pathlib.Path(ctx["env"]["HOME"]) / "e2e-lazy-kinds"
    folder.mkdir(exist_ok=True)
    with h.Run(ctx["env"], ctx["port"], ctx["binary"]) as d:
        d.run("localStorage.setItem('zelk:onboarding-done', '1'); localStorage.setItem('zelk:locale', 'vi')")
        for pid in KINDS:
            h.call(d, "install_plugin_from_zip", {"zipPath": str(moon_zip(folder, pid))})
            h.call(d, "enable_plugin", {"id": pid})
        h.reload_page(d)
        snaps = lambda: {pid: d.run("return JSON.parse(localStorage.getItem(arguments[0]) ?? 'null')",  # noqa: E731
                                    f"zelk:sandbox-snap:{pid}") for pid in KINDS}
        h.wait_for(lambda: all(s and s["savedAt"] > 0 for s in snaps().values()), "every plugin's first run", timeout=150)
        got = snaps()
        assert [p["id"] for p in got["com.e2e.moon.page"]["settings"]] == ["moon-shade"], got
        assert [c["label"] for c in got["com.e2e.moon.cmd"]["commands"]] == ["Moon command"], got
        assert got["com.e2e.moon.find"]["search"]["label"] == "Moon find", got
        assert all(s["background"] == [] for s in got.values()), got
        # The deep one found nothing fifteen times and was probed a moment ago: it declines the next query.
        d.run("localStorage.setItem(arguments[0], JSON.stringify({key: arguments[1], misses: 15, lastHitAt: 0,"
              " lastProbeAt: Date.now()}))", "zelk:sandbox-search:com.e2e.moon.deep", got["com.e2e.moon.deep"]["key"])

    # After a restart, in Vietnamese: every plugin stands in, none runs.
    with h.Run(ctx["env"], ctx["port"], ctx["binary"]) as d:
        h.wait_for(lambda: all(registered(d, f"{pid}:main") for pid in KINDS), "the plugins' sidebar items", timeout=60)
        time.sleep(2)
        assert running(d) == set(), running(d)

        # The settings page's tab is there without its plugin; opening it shows the spinner, then the page.
        h.go_to(d, "#/settings", '.settings__tab[data-tab-id="moon-shade"]', "the plugin's settings tab")
        assert running(d) == set(), running(d)
        h.click(d, '.settings__tab[data-tab-id="moon-shade"]')
        h.wait_for(lambda: d.run("return document.querySelector('.lazy-surface')?.textContent.trim()") ==
                   "Đang tải plugin Moon page…", "the spinner of the waking plugin")
        h.wait_for(lambda: shown_frame(d, "com.e2e.moon.page"), "the settings page's frame", timeout=60)
        h.wait_for(lambda: in_frame(d, "com.e2e.moon.page",
                                    "return document.querySelector('.moon-shade__value')?.textContent") == "none",
                   "the page's own view")
        in_frame(d, "com.e2e.moon.page", "document.querySelector('.moon-shade__set').click()")
        h.wait_for(lambda: in_frame(d, "com.e2e.moon.page",
                                    "return document.querySelector('.moon-shade__value')?.textContent") == "dark",
                   "the setting set")
        assert h.call(d, "plugin_setting_get", {"pluginId": "com.e2e.moon.page", "key": "shade"}) == '"dark"'
        assert running(d) == {"com.e2e.moon.page"}, running(d)

        # The command is in the palette without its plugin; running it starts the plugin and runs its own handler.
        d.run("location.hash = '#/today'")
        key(d, "k", ctrlKey=True)
        h.wait_for(lambda: d.run("return !!document.querySelector('.cp__input')"), "the command palette")
        d.run("const i = document.querySelector('.cp__input'); i.value = 'Moon'; i.dispatchEvent(new Event('input'))")
        row = '.cp__row[data-key="com.e2e.moon.cmd:moon-cmd"]'
        h.wait_for(lambda: d.run("return !!document.querySelector(arguments[0])", row), "the command's row")
        assert running(d) == {"com.e2e.moon.page"}, running(d)
        d.run("document.querySelector('.cp__input').dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true}))")
        h.wait_for(lambda: d.run("return localStorage.getItem(arguments[0])", "plugin.com.e2e.moon.cmd.__kv__.ran") == "yes",
                   "the plugin's own command handler", timeout=60)
        assert "com.e2e.moon.cmd" in running(d), running(d)

        # A one-letter query starts nothing and offers nothing.
        search(d, "a")
        time.sleep(1.5)
        assert not {"com.e2e.moon.find", "com.e2e.moon.deep"} & running(d), running(d)
        assert sleeping_row(d) is None
        # Two letters start the plugin that may search; the one that kept missing is offered instead.
        search(d, "ab")
        h.wait_for(lambda: titles(d) == ["Moon find found ab"], "the woken plugin's answer", timeout=30)
        h.wait_for(lambda: sleeping_row(d) == "Tìm thêm trong 1 plugin đang ngủ (lần trước không có kết quả)",
                   "the deeper search offered")
        assert "com.e2e.moon.find" in running(d) and "com.e2e.moon.deep" not in running(d), running(d)
        # Chosen from the keyboard (up from the input reaches the last row), it starts that plugin and searches again.
        d.run("const i = document.querySelector('.gs__input');"
              "for (const k of ['ArrowUp', 'Enter']) i.dispatchEvent(new KeyboardEvent('keydown', {key: k, bubbles: true}))")
        h.wait_for(lambda: sorted(titles(d)) == ["Moon deep found ab", "Moon find found ab"], "the deeper search", timeout=60)
        assert sleeping_row(d) is None
        key(d, "Escape")
        d.run("document.querySelector('.gs__input')?.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}))")

        # The options: start on demand off starts the one still sleeping, and the idle choice waits for it.
        text = options_dialog(d)
        assert all(x in text for x in OPTION_TEXTS["vi"]), text
        assert "com.e2e.moon.rest" not in running(d)
        h.click(d, 'input[name="lazyStart"]')
        h.wait_for(lambda: "com.e2e.moon.rest" in running(d), "the sleeping plugin started", timeout=60)
        assert d.run("return document.querySelector('select[name=\"idleUnload\"]').disabled") is True
        assert IDLE_HINT["vi"] in options_dialog(d)
        assert d.run("return localStorage.getItem('plugin.lazy_start')") == "false"
        d.run("localStorage.setItem('zelk:locale', 'en')")

    # The next start, in English, with start on demand off: every plugin runs at once, the setting kept.
    with h.Run(ctx["env"], ctx["port"], ctx["binary"]) as d:
        h.wait_for(lambda: running(d) == set(KINDS), "every plugin started at once", timeout=90)
        text = options_dialog(d)
        assert all(x in text for x in OPTION_TEXTS["en"]) and IDLE_HINT["en"] in text, text
        # Switched on again: the idle choice is offered again.
        h.click(d, 'input[name="lazyStart"]')
        h.wait_for(lambda: d.run("return document.querySelector('select[name=\"idleUnload\"]').disabled") is False,
                   "the idle choice offered")
        h.go_to(d, "#/settings", '.settings__tab[data-tab-id="moon-shade"]', "the plugin's settings tab")
        h.click(d, '.settings__tab[data-tab-id="moon-shade"]')
        h.wait_for(lambda: shown_frame(d, "com.e2e.moon.page"), "the settings page's frame", timeout=60)
        # The setting chosen in the last run reaches the plugin's page.
        h.wait_for(lambda: in_frame(d, "com.e2e.moon.page",
                                    "return document.querySelector('.moon-shade__value')?.textContent") == "dark",
                   "the kept setting")


def case_plugin_woken_by_a_search_goes_back_to_sleep(ctx):
    """A plugin started by a search and not used since is asked, stopped within a few minutes (the
    sweep runs every minute, such a plugin may idle two), and its search starts it again."""
    ctx = h.own_home(ctx, "lazy-sleep")
    folder = pathlib.Path(ctx["env"]["HOME"]) / "e2e-lazy-sleep"
    folder.mkdir(exist_ok=True)
    pid = "com.e2e.moon.find"
    with h.Run(ctx["env"], ctx["port"], ctx["binary"]) as d:
        d.run("localStorage.setItem('zelk:onboarding-done', '1'); localStorage.setItem('zelk:locale', 'en')")
        h.call(d, "install_plugin_from_zip", {"zipPath": str(moon_zip(folder, pid))})
        h.call(d, "enable_plugin", {"id": pid})
        h.reload_page(d)
        h.wait_for(lambda: (d.run("return JSON.parse(localStorage.getItem(arguments[0]) ?? '{}').savedAt", f"zelk:sandbox-snap:{pid}")
                            or 0) > 0, "the plugin's first run", timeout=60)
    with h.Run(ctx["env"], ctx["port"], ctx["binary"]) as d:
        h.wait_for(lambda: registered(d, f"{pid}:main"), "the plugin's sidebar item", timeout=60)
        assert frames_of(d, pid) == 0
        search(d, "ab")
        h.wait_for(lambda: titles(d) == ["Moon find found ab"], "the woken plugin's answer", timeout=30)
        assert frames_of(d, pid) == 1
        d.run("document.querySelector('.gs__input')?.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}))")
        h.wait_for(lambda: frames_of(d, pid) == 0, "the plugin stopped when idle", timeout=240)
        assert d.run("return localStorage.getItem(arguments[0])", f"plugin.{pid}.__kv__.asked") is not None
        # Its proxies are back: the item stays, and the next search starts it again.
        assert registered(d, f"{pid}:main")
        search(d, "cd")
        h.wait_for(lambda: titles(d) == ["Moon find found cd"], "the answer after it slept", timeout=30)
        assert frames_of(d, pid) == 1


MOODY = r"""
const { h } = window.Vue;
window.__ZELK_PLUGIN_EXPORT__ = { async setup(ctx) {
  if ((await ctx.storage.getItem('fail')) === 'yes') throw new Error('Chưa sẵn sàng');
  ctx.ui.registerSidebarItem({ id: 'main', label: 'Moody', icon: 'lucide:Cloud', component: {
    setup() { return () => h('div', { class: 'moody-own' }, 'Moody view'); },
  } });
} };
"""


def case_failed_wake_shows_its_error_and_a_retry(ctx):
    """A sleeping plugin whose start fails: its view says so with the error and a retry, in
    Vietnamese; once the cause is gone the retry shows the plugin's own view."""
    ctx = h.own_home(ctx, "lazy-retry")
    folder = pathlib.Path(ctx["env"]["HOME"]) / "e2e-lazy-retry"
    folder.mkdir(exist_ok=True)
    pid = "com.e2e.moody"
    path = folder / f"{pid}.zip"
    manifest = {"id": pid, "name": "Moody", "version": "1.0.0", "description": "e2e", "author": "e2e",
                "icon": "lucide:cloud", "main": "dist/index.js", "permissions": [], "sandbox": True}
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("plugin.json", json.dumps(manifest))
        z.writestr("dist/index.js", MOODY)
    fail_key = f"plugin.{pid}.__kv__.fail"
    with h.Run(ctx["env"], ctx["port"], ctx["binary"]) as d:
        d.run("localStorage.setItem('zelk:onboarding-done', '1'); localStorage.setItem('zelk:locale', 'vi')")
        h.call(d, "install_plugin_from_zip", {"zipPath": str(path)})
        h.call(d, "enable_plugin", {"id": pid})
        h.reload_page(d)
        h.wait_for(lambda: (d.run("return JSON.parse(localStorage.getItem(arguments[0]) ?? '{}').savedAt", f"zelk:sandbox-snap:{pid}")
                            or 0) > 0, "the plugin's first run", timeout=60)
        d.run("localStorage.setItem(arguments[0], 'yes')", fail_key)
    with h.Run(ctx["env"], ctx["port"], ctx["binary"]) as d:
        h.wait_for(lambda: registered(d, f"{pid}:main"), "the plugin's sidebar item", timeout=60)
        assert frames_of(d, pid) == 0
        d.run("location.hash = arguments[0]", f"#/plugin/{pid}")
        state = "document.querySelector('.lazy-surface[data-state=\"failed\"]')"
        h.wait_for(lambda: d.run(f"return !!{state}"), "the failed start", timeout=60)
        text = d.run(f"return {state}.textContent")
        assert "Không tải được plugin" in text and "Chưa sẵn sàng" in text, text
        retry = d.run(f"return [...{state}.querySelectorAll('button')].map(b => b.textContent.trim())")
        assert "Thử lại" in retry, retry
        # The proxy stays: the item is still there.
        assert registered(d, f"{pid}:main")
        d.run("localStorage.removeItem(arguments[0])", fail_key)
        d.run(f"[...{state}.querySelectorAll('button')].find(b => b.textContent.trim() === 'Thử lại').click()")
        frame = f'#zelk-sandbox-layer iframe[data-plugin-id="{pid}"]'
        h.wait_for(lambda: d.run("const f = document.querySelector(arguments[0]); return !!f && f.style.visibility === 'visible'",
                                 frame), "the plugin's frame after the retry", timeout=60)
        d.frame(d.find(frame))
        try:
            h.wait_for(lambda: d.run("return document.querySelector('.moody-own')?.textContent") == "Moody view", "its own view")
        finally:
            d.top()


RUN_CASES = [case_lazy_plugin_waits_for_its_sidebar_item_after_a_restart, case_lazy_page_command_and_search_start_their_plugin,
             case_plugin_woken_by_a_search_goes_back_to_sleep, case_failed_wake_shows_its_error_and_a_retry]
