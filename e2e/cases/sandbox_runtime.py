"""What a sandboxed plugin's page may use, in the desktop program's frame.

The frame's runtime stands in for what an opaque page cannot have: data and
blob addresses answer inside the frame, other addresses go to the host (and
need the network permission), storage keys map to the plugin's settings and
storage, a value too large is refused, session storage stays in the frame,
the clipboard is write-only, a Notification becomes a desktop notification,
a download link becomes the save dialog and a written file,
a long timer marks the plugin as doing background work, a fragment change
navigates the program, and an item without a view says so. The refusals speak
the interface's language (Vietnamese, then English after a restart). A
package whose code does not run, and one that exports no definition, are
reported with their texts.
"""
import json
import pathlib
import zipfile

import shell_e2e as h

RT = "com.e2e.runtime"
BROKEN = "com.e2e.notcode"
EMPTY = "com.e2e.noexport"

RUNTIME = r"""
window.__ZELK_PLUGIN_EXPORT__ = { async setup(ctx) {
  ctx.ui.registerSidebarItem({ id: 'main', label: 'Runtime', icon: 'lucide:Box' });
  const out = {};
  const step = async (name, fn) => {
    try { out[name] = { ok: await fn() }; } catch (e) { out[name] = { err: (e && e.name) + ': ' + ((e && e.message) || e) }; }
  };
  await step('data', async () => (await (await fetch('data:text/plain;base64,' + btoa('xin chao'))).text()));
  await step('blob', async () => {
    const r = await fetch(URL.createObjectURL(new Blob(['blob text'], { type: 'text/plain' })));
    return [r.status, r.headers.get('content-type'), await r.text()];
  });
  await step('https', async () => (await fetch('https://127.0.0.1:9/x')).status);
  await step('setting', () => { localStorage.setItem('plugin.com.e2e.runtime.mode', JSON.stringify('dark')); return ctx.settings.get('mode', 'none'); });
  await step('storage', () => { localStorage.setItem('note', 'ghi'); return localStorage.getItem('note'); });
  await step('big', () => { localStorage.setItem('big', 'x'.repeat(2097153)); return 'stored'; });
  await step('session', () => { sessionStorage.setItem('s', '1'); return [sessionStorage.getItem('s'), localStorage.getItem('s')]; });
  await step('clipRead', () => navigator.clipboard.readText());
  await step('clipWrite', () => navigator.clipboard.write([]));
  await step('notify', () => { new Notification('Chào từ khung', { body: 'một thông báo' }); return Notification.permission; });
  await step('timer', () => { setTimeout(() => {}, 20000); return 'set'; });
  await step('download', () => {
    const a = document.createElement('a');
    a.href = URL.createObjectURL(new Blob(['tải về từ khung'], { type: 'text/plain' }));
    a.download = 'ghi-chu.txt';
    a.click();
    return 'clicked';
  });
  // The navigation of this run, told from one a run before left behind.
  out.nav = '/notes?run=' + Math.random().toString(36).slice(2);
  await ctx.storage.setItem('result', JSON.stringify(out));
  setTimeout(() => { location.hash = '#' + out.nav; }, 300);
} };
"""


def package(folder, pid, code, permissions):
    path = folder / f"{pid}.zip"
    manifest = {"id": pid, "name": pid.rsplit(".", 1)[1].title(), "version": "1.0.0", "description": "e2e",
                "author": "e2e", "icon": "lucide:box", "main": "dist/index.js", "permissions": permissions, "sandbox": True}
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("plugin.json", json.dumps(manifest))
        z.writestr("dist/index.js", code)
    return path


TEXTS = {
    "vi": {"big": "QuotaExceededError: Giá trị quá lớn", "read": "NotAllowedError: Plugin không được đọc clipboard",
           "write": "NotAllowedError: Chỉ hỗ trợ writeText",
           "empty": "Plugin đang chạy — không có giao diện cho mục này.",
           "broken": "Không chạy được mã plugin", "noexport": "Plugin không export PluginDefinition hợp lệ"},
    "en": {"big": "QuotaExceededError: Value too large", "read": "NotAllowedError: Plugins cannot read the clipboard",
           "write": "NotAllowedError: Only writeText is supported",
           "empty": "The plugin is running — it has no view for this item.",
           "broken": "Could not run the plugin code", "noexport": "The plugin doesn't export a valid PluginDefinition"},
}


def check_run(d, lang, log, dialogs, saved):
    h.wait_for(lambda: h.plugin_result(d, RT) is not None, "the runtime plugin's steps", timeout=60)
    got = h.plugin_result(d, RT)
    texts = TEXTS[lang]
    assert got["data"] == {"ok": "xin chao"}, got
    assert got["blob"] == {"ok": [200, "text/plain", "blob text"]}, got
    # Any other address goes to the host, which refuses it without the network permission.
    assert 'Permission denied: "network"' in got["https"]["err"], got
    assert got["setting"] == {"ok": "dark"}, got
    assert got["storage"] == {"ok": "ghi"}, got
    assert got["big"] == {"err": texts["big"]}, got
    assert got["session"] == {"ok": ["1", None]}, got
    assert got["clipRead"] == {"err": texts["read"]}, got
    assert got["clipWrite"] == {"err": texts["write"]}, got
    assert got["notify"] == {"ok": "granted"}, got
    # The host's storage: the setting key as a setting, the other key under the plugin's storage.
    stored = d.run("return [localStorage.getItem(arguments[0]), localStorage.getItem(arguments[1]), localStorage.getItem(arguments[2])]",
                   f"plugin.{RT}.mode", f"plugin.{RT}.__kv__.note", f"plugin.{RT}.__kv__.big")
    assert stored == ['"dark"', "ghi", None], stored
    # The frame's fragment change navigated the program.
    h.wait_for(lambda: d.run("return location.hash") == "#" + got["nav"], "the navigation asked by the frame")
    # A Notification made in the frame reached the desktop.
    h.wait_for(lambda: any(n["summary"] == "Chào từ khung" and n["body"] == "một thông báo"
                           for n in map(json.loads, log.read_text().splitlines() if log.exists() else [])),
               "the desktop notification", timeout=20)
    # The long timer marks the plugin as working in the background.
    h.wait_for(lambda: "timer" in (d.run("return JSON.parse(localStorage.getItem(arguments[0]) ?? '{}').background",
                                         f"zelk:sandbox-snap:{RT}") or []), "the timer recorded")
    # The download became the program's save dialog, and the file was written where it said.
    h.wait_for(lambda: saved.exists() and saved.read_text() == "tải về từ khung", "the downloaded file", timeout=30)
    asked = [a for a in dialogs.asked() if a.get("kind") == "save"]
    assert asked and asked[-1]["defaultPath"] == "ghi-chu.txt", dialogs.asked()
    # An item without a view says the plugin runs.
    frame = f'#zelk-sandbox-layer iframe[data-plugin-id="{RT}"]'
    d.run("location.hash = arguments[0]", f"#/plugin/{RT}")
    h.wait_for(lambda: d.run("const f = document.querySelector(arguments[0]); return !!f && f.style.visibility === 'visible'",
                             frame), "the runtime plugin's frame", timeout=40)
    d.frame(d.find(frame))
    try:
        h.wait_for(lambda: d.run("return document.querySelector('.sbx-empty')?.textContent") == texts["empty"], "the empty view")
        assert d.run("return document.documentElement.lang") == lang
    finally:
        d.top()
    for pid, key in [(BROKEN, "broken"), (EMPTY, "noexport")]:
        msg = h.plugin_page_error(d, pid)
        assert texts[key] in msg, (pid, msg)


def case_sandbox_runtime_stands_in_for_the_page_facilities(ctx):
    ctx = h.own_home(ctx, "sandbox-runtime")
    folder = pathlib.Path(ctx["env"]["HOME"]) / "e2e-runtime"
    folder.mkdir(exist_ok=True)
    log = pathlib.Path(ctx["env"]["HOME"]) / "notifications.jsonl"
    saved = pathlib.Path(ctx["env"]["HOME"]) / "Downloads" / "ghi-chu.txt"
    saved.parent.mkdir(exist_ok=True)
    with h.NotificationBus(ctx["env"], log) as bus_env:
        dialogs = h.FileDialogQueue(bus_env)
        env = dialogs.env
        dialogs.answer(saved)
        with h.Run(env, ctx["port"], ctx["binary"]) as d:
            h.prepare_page(d, "vi")
            for pid, code, perms in [(RT, RUNTIME, ["notifications"]), (BROKEN, "this is ( not code", []),
                                     (EMPTY, "window.somethingElse = 1;", [])]:
                h.call(d, "install_plugin_from_zip", {"zipPath": str(package(folder, pid, code, perms))})
                h.call(d, "enable_plugin", {"id": pid})
            h.reload_page(d)
            check_run(d, "vi", log, dialogs, saved)
            d.run("localStorage.removeItem(arguments[0]); localStorage.setItem('zelk:locale', 'en')", f"plugin.{RT}.__kv__.result")
            log.write_text("")
            saved.unlink()
            dialogs.answer(saved)
        with h.Run(env, ctx["port"], ctx["binary"]) as d:
            check_run(d, "en", log, dialogs, saved)


RUN_CASES = [case_sandbox_runtime_stands_in_for_the_page_facilities]
