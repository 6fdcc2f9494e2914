"""The plugin loader and the plugin context in the real program, across
restarts and in both languages.

Sandboxed packages made here are installed and turned on through the
program's own commands; what they meet is checked on screen and in the
program's data:
- a package rated "18+" that shows third-party content asks first at its
  load; declined, its page says so and it is asked again at the next start;
  accepted (with the keyboard), it runs and is never asked again;
- a package that needs another one says which one it misses, then, once that
  one is installed at an older version, that the version is too old;
- a package whose second migration fails stops with the failure, the first
  one recorded;
- a package without a view shows the "running" panel, one that is off the
  "not active" panel whose button leads to the settings; with "allow signed
  plugins only" on, an unsigned package is refused;
- a package that walks its context: versioned migrations run once and not
  again after a restart, its rows, full-text index, setting with a dot in
  its key, storage, events, locale, registry look-ups, the refusals of a bad
  path, a file address, an undeclared permission, a path out of its folder
  and a member the sandbox does not offer (each in the interface's language
  where it is the program's own text), its private files, a download saved
  through the desktop's save dialog, its logger's line in the program's log
  file, its sidebar item's emoji icon, badge and health mark, and its unhandled
  rejection and the error its timer throws kept as error reports with their
  own messages;
- the built-in plugins carry their English names while the interface is
  English, an installed plugin its own.
"""
import json
import pathlib
import time
import zipfile

import shell_e2e as h

ADULT = "com.e2e.adult"
NEEDY = "com.e2e.needy"
BASE = "com.e2e.base"
BADMIG = "com.e2e.badmig"
QUIET = "com.e2e.quiet"
IDLE = "com.e2e.idle"
TOUR = "com.e2e.tour"

VIEW = """
const { h } = window.Vue;
function view(ctx, label, badge, icon) {
  ctx.ui.registerSidebarItem({ id: 'main', label, icon: icon || 'lucide:Box', badge, component: {
    setup() { return () => h('p', { class: 'e2e-view' }, label); },
  } });
}
"""

ADULT_CODE = VIEW + """
window.__ZELK_PLUGIN_EXPORT__ = { async setup(ctx) {
  view(ctx, 'Adult');
  await ctx.storage.setItem('result', JSON.stringify('ran'));
} };
"""

PLAIN_CODE = VIEW + """
window.__ZELK_PLUGIN_EXPORT__ = { async setup(ctx) { view(ctx, ctx.id); } };
"""

QUIET_CODE = """
window.__ZELK_PLUGIN_EXPORT__ = { async setup(ctx) { await ctx.storage.setItem('result', JSON.stringify('quiet')); } };
"""

BADMIG_CODE = """
window.__ZELK_PLUGIN_EXPORT__ = { async setup(ctx) {
  await ctx.db.runMigrations([
    { version: 1, name: 'items', run: () => ctx.db.migrate('CREATE TABLE IF NOT EXISTS items (id TEXT PRIMARY KEY)') },
    { version: 2, name: 'broken', run: () => ctx.db.migrate('ALTER TABLE no_such_table ADD COLUMN x TEXT') },
  ]);
} };
"""

TOUR_CODE = VIEW + r"""
window.__ZELK_PLUGIN_EXPORT__ = { async setup(ctx) {
  view(ctx, 'Tour', () => 3, '🧭');
  ctx.health.setStatus('warning', 'Sắp hết chỗ');
  const out = {};
  const attempt = async (name, fn) => {
    try { const v = await fn(); out[name] = v === undefined ? null : v; }
    catch (e) { out[name] = 'error: ' + String((e && e.message) || e); }
  };
  await attempt('migrations', () => ctx.db.runMigrations([
    { version: 1, name: 'items', run: () => ctx.db.migrate('CREATE TABLE IF NOT EXISTS items (id TEXT PRIMARY KEY, title TEXT NOT NULL)') },
    { version: 2, name: 'body', run: () => ctx.db.migrate('ALTER TABLE items ADD COLUMN body TEXT') },
  ]));
  await attempt('meta', () => ctx.db.query('SELECT key, value FROM schema_meta'));
  const n = (await ctx.db.query('SELECT COUNT(*) AS n FROM items'))[0].n;
  out.n = n;
  await ctx.db.execute('INSERT INTO items (id, title, body) VALUES (?, ?, ?)', ['run' + n, 'Báo cáo ' + n, 'nội dung lần ' + n]);
  await attempt('rows', () => ctx.db.query('SELECT id, title FROM items ORDER BY id'));
  await attempt('fts', async () => {
    await ctx.db.ftsRebuild('items', ['title', 'body']);
    return (await ctx.db.ftsSearch('items', ['title', 'body'], ['id'], 'bao cao', { limit: 5 })).map((r) => r.id).sort();
  });
  await attempt('readOnlyQuery', () => ctx.db.query('DELETE FROM items'));
  await attempt('setting', async () => { await ctx.settings.set('view.mode', 'compact'); return ctx.settings.get('view.mode'); });
  await attempt('storage', async () => { await ctx.storage.setItem('k', 'v' + n); return ctx.storage.getItem('k'); });
  await attempt('event', () => new Promise((resolve) => {
    const off = ctx.events.on('ping', (d) => { off(); resolve(d); });
    ctx.events.emit('ping', { n });
    setTimeout(() => resolve('no event'), 3000);
  }));
  out.locale = ctx.i18n.locale;
  out.picked = ctx.i18n.pick({ vi: 'xin chào', en: 'hello' });
  out.notesInstalled = ctx.plugins.isInstalled('com.zelk.notes');
  out.self = ctx.plugins.getMeta('com.e2e.tour');
  await attempt('navigate', () => ctx.ui.navigate('//elsewhere'));
  await attempt('external', () => ctx.ui.openExternal('file:///etc/passwd'));
  await attempt('fetch', () => ctx.http.fetch('http://127.0.0.1:9/'));
  await attempt('fsWrite', () => ctx.fs.writeFile('notes/a.txt', new TextEncoder().encode('xin chào ' + n)));
  await attempt('fsRead', async () => new TextDecoder().decode(await ctx.fs.readFile('notes/a.txt')));
  await attempt('fsDir', () => ctx.fs.readDir('notes'));
  await attempt('fsEscape', () => ctx.fs.readFile('../com.e2e.other/secret'));
  await attempt('today', () => ctx.today.register({}));
  await attempt('download', () => ctx.ui.download('báo cáo ' + n + '.txt', new TextEncoder().encode('report ' + n), 'text/plain'));
  ctx.logger.info('tour run ' + n);
  await ctx.storage.setItem('result', JSON.stringify(out));
  setTimeout(() => { Promise.reject(new RangeError('tour rejection ' + n)); }, 0);
  setTimeout(() => { throw new TypeError('tour crash ' + n); }, 0);
} };
"""

TEXTS = {
    "vi": {
        "adultTitle": "Nội dung dành cho người lớn (18+)",
        "adultOk": "Tôi đủ 18 tuổi trở lên",
        "dontOpen": "Không mở",
        "tpTitle": "Nội dung bên thứ ba",
        "understood": "Tôi đã hiểu",
        "declined": f'Plugin "{ADULT}" chưa được mở: chưa xác nhận điều kiện nội dung',
        "missing": f'Plugin "{NEEDY}" cần "{BASE}" (phiên bản tối thiểu: 2.0.0) nhưng plugin đó chưa được cài hoặc chưa bật.',
        "tooOld": f'Plugin "{NEEDY}" cần "{BASE}" >= 2.0.0, nhưng phiên bản đang chạy là 1.0.0.',
        "migration": "Bước chuyển đổi dữ liệu v2 thất bại: ",
        "running": "Plugin đang chạy",
        "notActive": "Plugin chưa hoạt động",
        "enable": "Bật trong Cài đặt",
        "invalidPath": "error: Đường dẫn không hợp lệ",
        "onlyHttp": "error: Chỉ mở được liên kết http(s) / mailto",
        "notes": "Ghi chú",
        "picked": "xin chào",
        "gap": "không có trong plugin cài thêm",
        "unsigned": f'Plugin "{QUIET}" bị chặn: plugin chưa được ký và tuỳ chọn "chỉ cho phép plugin có chữ ký" đang bật',
    },
    "en": {
        "adultTitle": "Content for adults (18+)",
        "adultOk": "I am 18 or older",
        "dontOpen": "Don't open",
        "tpTitle": "Third-party content",
        "understood": "I understand",
        "declined": f'Plugin "{ADULT}" was not opened: content conditions not confirmed',
        "missing": f'Plugin "{NEEDY}" requires "{BASE}" (minVersion: 2.0.0) but it is not installed or enabled.',
        "tooOld": f'Plugin "{NEEDY}" requires "{BASE}" >= 2.0.0, but loaded version is 1.0.0.',
        "migration": "Migration v2 failed: ",
        "running": "Plugin is running",
        "notActive": "Plugin not active",
        "enable": "Enable in Settings",
        "invalidPath": "error: Invalid path",
        "onlyHttp": "error: Only http(s) / mailto links can be opened",
        "notes": "Notes",
        "picked": "hello",
        "gap": "is not available to installed plugins",
        "unsigned": f'Plugin "{QUIET}" is blocked: it is unsigned and "allow signed plugins only" is on',
    },
}
DENIED_FETCH = (f'error: [{TOUR}] ⛔ Permission denied: "network" required to call http.fetch(). '
                'Declare it in plugin.json permissions[].')


def package(folder, pid, code, permissions=(), version="1.0.0", **fields):
    path = folder / f"{pid}-{version}.zip"
    manifest = {"id": pid, "name": f"E2E {pid.rsplit('.', 1)[1]}", "version": version, "description": "e2e", "author": "e2e",
                "icon": "lucide:box", "main": "dist/index.js", "permissions": list(permissions), "sandbox": True, **fields}
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("plugin.json", json.dumps(manifest))
        z.writestr("dist/index.js", code)
    return path


def install(d, path, enabled=True):
    info = h.call(d, "install_plugin_from_zip", {"zipPath": str(path)})
    if enabled:
        h.call(d, "enable_plugin", {"id": info["id"]})


def open_page_in(d, lang):
    """Reloads the page in `lang` and waits for the new page itself (the old one may still answer for a moment)."""
    d.run("window.__e2eOldPage = true; localStorage.setItem('zelk:onboarding-done', '1');"
          "localStorage.setItem('zelk:locale', arguments[0]); location.reload()", lang)
    h.wait_for(lambda: d.run("return !window.__e2eOldPage && document.readyState === 'complete' && document.documentElement.lang")
               == lang, f"the page in {lang}")


def exists(d, css):
    return d.run("return !!document.querySelector(arguments[0])", css)


def text_of(d, css):
    return d.run("return document.querySelector(arguments[0])?.textContent ?? ''", css)


def dialog_text(d):
    return text_of(d, '[role="alertdialog"]')


def wait_dialog(d, title):
    h.wait_for(lambda: title in dialog_text(d), f"the dialog {title!r} ({dialog_text(d)!r})", timeout=40)


def wait_no_dialog(d):
    h.wait_for(lambda: not exists(d, '[role="alertdialog"]'), "the dialog to close")


def registry_ids(d):
    """The plugin ids the registry lists, as the native side answers them."""
    answer = d.run_async(h.CALL, "get_plugins", {})
    return sorted(r["id"] for r in answer.get("body", {}).get("ok") or [])


def page_of(d, pid):
    d.run("location.hash = arguments[0]", f"#/plugin/{pid}")
    sel = f'.plugin-page[data-plugin="{pid}"]'
    h.wait_for(lambda: exists(d, sel), f"the page of {pid}")
    return sel


def page_error(d, pid):
    page = page_of(d, pid)
    sel = page + " .ui-error__msg"
    h.wait_for(lambda: text_of(d, sel) != "", f"the error of {pid} ({d.run('return document.querySelector(arguments[0]).outerHTML', page)})",
               timeout=40)
    return text_of(d, sel)


def page_text(d, pid, want):
    sel = page_of(d, pid)
    h.wait_for(lambda: want in text_of(d, sel), f"{want!r} on the page of {pid} ({text_of(d, sel)!r})", timeout=40)
    return text_of(d, sel)


def tour_run(d, n):
    """Opens the tour's page (which starts it if it sleeps) and waits for the report of its run `n`."""
    page_of(d, TOUR)
    h.wait_for(lambda: (h.plugin_result(d, TOUR) or {}).get("n") == n, f"the tour's run {n}", timeout=60)
    return h.plugin_result(d, TOUR)


def check_tour(got, n, lang, migrations):
    texts = TEXTS[lang]
    assert got["migrations"] == migrations, got
    assert got["meta"] == [{"key": "schema_version", "value": "2"}], got
    assert got["rows"] == [{"id": f"run{i}", "title": f"Báo cáo {i}"} for i in range(n + 1)], got
    assert got["fts"] == [f"run{i}" for i in range(n + 1)], got
    assert got["readOnlyQuery"].startswith("error: "), got
    assert got["setting"] == "compact", got
    assert got["storage"] == f"v{n}", got
    assert got["event"] == {"n": n}, got
    assert got["locale"] == lang and got["picked"] == texts["picked"], got
    assert got["notesInstalled"] is True, got
    assert got["self"] == {"id": TOUR, "name": "E2E tour", "version": "1.0.0", "icon": "lucide:box"}, got
    assert got["navigate"] == texts["invalidPath"], got
    assert got["external"] == texts["onlyHttp"], got
    assert got["fetch"] == DENIED_FETCH, got
    assert got["fsWrite"] is None and got["fsRead"] == f"xin chào {n}" and got["fsDir"] == ["a.txt"], got
    assert got["fsEscape"] == "error: Path traversal not allowed: ../com.e2e.other/secret", got
    assert got["today"].startswith("error: ctx.today ") and texts["gap"] in got["today"], got
    assert got["download"] is None, got


def sidebar_marks(d):
    """The tour's sidebar item: its icon (an emoji), its badge and its health mark."""
    item = f'.sidebar [data-id="{TOUR}:main"]'
    h.wait_for(lambda: exists(d, f"{item} .sb-badge") and exists(d, f"{item} .sb-health--warning"), "the tour's badge and health mark")
    return (text_of(d, f"{item} .plugin-icon"), text_of(d, f"{item} .sb-badge"),
            d.run("return document.querySelector(arguments[0]).title", f"{item} .sb-health"))


def crash_reports(d):
    """The error reports waiting to be sent that came from the tour's frame."""
    queue = json.loads(d.run("return localStorage.getItem('zelk:telemetry-queue') ?? '[]'"))
    return [r for r in queue if r.get("plugin_id") == TOUR]


def plugins_tab_card(d, pid):
    css = f'.ipc[data-plugin-id="{pid}"]'
    d.run("location.hash = '#/settings?tab=plugins'")
    h.wait_for(lambda: exists(d, css), f"the card of {pid}", timeout=30)
    return text_of(d, css)


def case_plugin_loader_gates_dependencies_and_context_across_restarts(ctx):
    ctx = h.own_home(ctx, "plugin-loader")
    home = pathlib.Path(ctx["env"]["HOME"])
    folder = home / "e2e-loader"
    folder.mkdir(exist_ok=True)
    dialogs = h.FileDialogQueue(ctx["env"])
    saved = home / "Documents" / "tour-report.txt"
    saved.parent.mkdir(exist_ok=True)
    log_file = pathlib.Path(ctx["env"]["XDG_STATE_HOME"]) / "app.zelk.desktop" / "logs" / "Zelk.log"

    # ---- first start, in Vietnamese: the gate declined, the refusals, the tour's first run.
    with h.Run(dialogs.env, ctx["port"], ctx["binary"]) as d:
        # Error reports on, so that the tour's crash is kept as one (nothing is sent: the first send is a minute away).
        d.run("localStorage.setItem('zelk:telemetry', 'true')")
        open_page_in(d, "vi")
        install(d, package(folder, ADULT, ADULT_CODE, content_rating="18+", third_party_content=True))
        install(d, package(folder, NEEDY, PLAIN_CODE, requires_plugins=[{"id": BASE, "minVersion": "2.0.0"}]))
        install(d, package(folder, BADMIG, BADMIG_CODE, ["database:read", "database:write"]))
        install(d, package(folder, QUIET, QUIET_CODE))
        install(d, package(folder, IDLE, PLAIN_CODE), enabled=False)
        install(d, package(folder, TOUR, TOUR_CODE, ["database:read", "database:write", "fs:read", "fs:write"]))
        dialogs.answer(saved)
        open_page_in(d, "vi")
        vi = TEXTS["vi"]

        # The 18+ question comes at the load, the page behind it; Escape declines.
        wait_dialog(d, vi["adultTitle"])
        assert vi["adultOk"] in dialog_text(d) and vi["dontOpen"] in dialog_text(d), dialog_text(d)
        h.press(d, "Escape")
        wait_no_dialog(d)
        assert page_error(d, ADULT) == vi["declined"]
        assert h.plugin_result(d, ADULT) is None
        # The question was not kept: nothing stored for a declined gate.
        assert d.run("return localStorage.getItem(arguments[0])", f"zelk:content-gate:18+:{ADULT}") is None

        assert page_error(d, NEEDY) == vi["missing"]
        error = page_error(d, BADMIG)
        assert error.startswith(vi["migration"]) and "no_such_table" in error, error
        assert h.plugin_query(d, BADMIG, "SELECT value FROM schema_meta WHERE key = 'schema_version'") == [{"value": "1"}]
        page_text(d, QUIET, vi["running"])
        assert h.plugin_result(d, QUIET) == "quiet"

        # Off: the "not active" panel; its button, pressed with the keyboard, leads to the settings.
        page_text(d, IDLE, vi["notActive"])
        button = f'.plugin-page[data-plugin="{IDLE}"] button'
        assert text_of(d, button).strip() == vi["enable"]
        d.run("document.querySelector(arguments[0]).focus()", button)
        h.press(d, "Enter")
        h.wait_for(lambda: d.run("return location.hash").startswith("#/settings"), "the settings")

        got = tour_run(d, 0)
        check_tour(got, 0, "vi", {"from": 0, "to": 2, "ran": [1, 2]})
        # Its frame as the host made it: sandboxed to scripts and forms, no referrer, nothing allowed, in the layer.
        frame = d.run("""const f = document.querySelector(`#zelk-sandbox-layer > iframe[data-plugin-id="${arguments[0]}"]`);
            const l = document.getElementById('zelk-sandbox-layer');
            return f && [f.getAttribute('sandbox'), f.getAttribute('referrerpolicy'), f.getAttribute('allow'), f.title,
                         new URL(f.src).pathname.endsWith('/sandbox.html'), new URL(f.src).hash, l.parentElement === document.body,
                         getComputedStyle(l).position, getComputedStyle(l).pointerEvents]""", TOUR)
        assert frame == ["allow-scripts allow-forms", "no-referrer", "", f"Plugin {TOUR}", True, "", True, "fixed", "none"], frame
        # What it registered reaches the sidebar: its item's badge and its health mark with its text.
        assert sidebar_marks(d) == ("🧭", "3", "Sắp hết chỗ")
        # Its unhandled rejection and the error its timer threw are error reports of their own kind, at its
        # version, each with its own message (not the page's "Script error."); the plugin runs on.
        h.wait_for(lambda: len(crash_reports(d)) == 2, f"the tour's two crash reports ({crash_reports(d)})")
        reports = crash_reports(d)
        assert {(r["kind"], r["plugin_version"]) for r in reports} == {("sandbox", "1.0.0")}, reports
        assert sorted(r["message"] for r in reports) == ["SandboxError: RangeError: tour rejection 0",
                                                         "SandboxError: TypeError: tour crash 0"], reports
        h.wait_for(lambda: any("Uncaught error: TypeError: tour crash 0" in line for line in log_file.read_text().splitlines()),
                   "the uncaught error's log line")
        assert exists(d, f'#zelk-sandbox-layer iframe[data-plugin-id="{TOUR}"]')
        # The download went through the desktop's save dialog, named as the plugin named it.
        h.wait_for(lambda: saved.exists(), "the saved download")
        assert saved.read_text() == "report 0"
        assert [(a["kind"], a["defaultPath"]) for a in dialogs.asked()] == [("save", "báo cáo 0.txt")], dialogs.asked()
        # Its logger's line is in the program's log file, under its id.
        h.wait_for(lambda: log_file.exists() and any(TOUR in line and "tour run 0" in line for line in log_file.read_text().splitlines()),
                   "the tour's line in the log file")
        assert vi["notes"] in plugins_tab_card(d, "com.zelk.notes")
        assert "E2E tour" in plugins_tab_card(d, TOUR)

        # The needed plugin arrives, but older than asked for.
        install(d, package(folder, BASE, PLAIN_CODE))

    # ---- second start, still Vietnamese: asked again, accepted with Enter; the dependency too old.
    dialogs.cancel()
    with h.Run(dialogs.env, ctx["port"], ctx["binary"]) as d:
        vi = TEXTS["vi"]
        wait_dialog(d, vi["adultTitle"])
        h.press(d, "Enter")
        wait_dialog(d, vi["tpTitle"])
        assert vi["understood"] in dialog_text(d), dialog_text(d)
        h.press(d, "Enter")
        wait_no_dialog(d)
        page_of(d, ADULT)
        h.wait_for(lambda: h.plugin_result(d, ADULT) == "ran", "the adult plugin's setup", timeout=60)
        for kind in ("18+", "third-party"):
            assert d.run("return localStorage.getItem(arguments[0])", f"zelk:content-gate:{kind}:{ADULT}"), kind

        assert page_error(d, NEEDY) == vi["tooOld"]
        got = tour_run(d, 1)
        # Nothing to migrate the second time; the rows and the index hold both runs.
        check_tour(got, 1, "vi", {"from": 2, "to": 2, "ran": []})
        assert saved.read_text() == "report 0", "a cancelled save dialog wrote nothing"

    # ---- third start, in English: never asked again; the same texts in English.
    dialogs.cancel()
    with h.Run(dialogs.env, ctx["port"], ctx["binary"]) as d:
        open_page_in(d, "en")
        en = TEXTS["en"]
        page_of(d, ADULT)
        h.wait_for(lambda: exists(d, f'.plugin-page[data-plugin="{ADULT}"] .sandbox-surface'), "the adult plugin's view", timeout=60)
        assert not exists(d, '[role="alertdialog"]'), dialog_text(d)
        assert page_error(d, NEEDY) == en["tooOld"]
        error = page_error(d, BADMIG)
        assert error.startswith(en["migration"]), (error, registry_ids(d),
                                                   [line for line in log_file.read_text().splitlines() if BADMIG in line][-8:])
        page_text(d, QUIET, en["running"])
        page_text(d, IDLE, en["notActive"])
        got = tour_run(d, 2)
        check_tour(got, 2, "en", {"from": 2, "to": 2, "ran": []})
        assert en["notes"] in plugins_tab_card(d, "com.zelk.notes")
        assert "E2E tour" in plugins_tab_card(d, TOUR)
        time.sleep(1)
        assert not exists(d, '[role="alertdialog"]'), dialog_text(d)

        # "Allow signed plugins only": an unsigned package is refused, in either language, sandbox or not.
        for lang in ("en", "vi"):
            d.run("localStorage.setItem('plugin.require_signed', 'true')")
            open_page_in(d, lang)
            assert page_error(d, QUIET) == TEXTS[lang]["unsigned"]
        d.run("localStorage.removeItem('plugin.require_signed')")


RUN_CASES = [case_plugin_loader_gates_dependencies_and_context_across_restarts]
