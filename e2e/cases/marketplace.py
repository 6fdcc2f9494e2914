"""The plugin marketplace in the real program, against a local HTTPS catalogue.

The catalogue server (Python's standard library over TLS on 127.0.0.1 with a
throwaway certificate) serves the build's development catalogue and its
package zips. The test build's network settings hand its address to the page
and have the web view accept its certificate for 127.0.0.1 alone: the page
fetches the catalogue and the packages itself.

Every package the program ships is installed from it and used as a user
would: its page shows its content inside its frame and its command answers
through the command palette, then again after a restart (in the other
language), and again after an update that the catalogue offers (a newer
release of the same package, attested with the build's development maker key
like the catalogue's own). A zip changed on the way is refused with the
checksum message and nothing stays in the download folder; the independent
publisher's package installs after the consent dialog, which, like its
installed card, says the maker verified it."""
import http.server
import json
import pathlib
import shutil
import socketserver
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import zipfile

import shell_e2e as h

sys.path.insert(0, str(h.ROOT / "native" / "tests" / "servers"))
sys.path.insert(0, str(h.ROOT / "e2e" / "cloud"))
from tlsutil import make_certs  # noqa: E402
import fake_cloud as fc  # noqa: E402

WORDCOUNT = "org.example.wordcount"
HELLO = "com.zelk.hello"
MARKET = h.ROOT / "build" / "bin" / "marketplace"
MAKER_KEY = h.ROOT / "build" / "dev-maker" / "maker-dev.pem"
CATALOG_KEY = "zelk:marketplace-catalog"
# What the details request adds to a catalogue entry.
DETAILS = {"long_description": "Đếm từ, ký tự và thời gian đọc.",
           "version_history": [{"version": "9.9.9", "is_stable": True, "created_at": "2026-11-02", "changelog": "Nhanh hơn."}]}


def catalogue_entries(path):
    entries = json.loads(pathlib.Path(path).read_text())
    return entries["data"] if isinstance(entries, dict) else entries


def newer_release(folder, entry, added=()):
    """The shipped package again with its patch number raised (and the
    permissions `added` asked for besides), packed and attested by the
    marketplace's own catalogue script: the release the update check offers.
    Answers its catalogue entry."""
    major, minor, patch = entry["version"].split(".")
    version = f"{major}.{minor}.{int(patch) + 1}"
    source = folder / entry["id"]
    source.mkdir(parents=True, exist_ok=True)
    zipped = folder / f"{entry['id']}-{version}.zip"
    with zipfile.ZipFile(MARKET / entry["download_url"]) as old, zipfile.ZipFile(zipped, "w") as new:
        for item in old.infolist():
            data = old.read(item)
            if item.filename == "plugin.json":
                manifest = dict(json.loads(data), version=version)
                manifest["permissions"] = list(manifest.get("permissions", [])) + list(added)
                data = json.dumps(manifest, ensure_ascii=False).encode()
                (source / "plugin.json").write_bytes(data)
            new.writestr(item.filename, data)
    pairs = folder / f"{entry['id']}.pairs"
    pairs.write_text(f"{source}\n{zipped}\n")
    out = folder / f"{entry['id']}.catalog.json"
    subprocess.run(["cmake", f"-DKEY={MAKER_KEY}", f"-DOPENSSL={shutil.which('openssl')}", f"-DOUT={out}",
                    f"-DPACKAGES={pairs}", "-P", str(h.ROOT / "marketplace" / "dev_catalog.cmake")], check=True)
    return catalogue_entries(out)[0]


class Catalogue:
    """GET /api/v1/plugins (the development catalogue, its download addresses made absolute),
    POST /api/v1/plugins/check-updates (the `updates` offered, none at first) and GET /packages/<zip>;
    with `tamper` set, a package comes back with one byte changed."""

    def __init__(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="zelk-market-")
        _, self.cert, key = make_certs(self.tmp.name, dns_names=("localhost",), ips=("127.0.0.1",))
        self.tamper, self.downloads, self.updates, self.asked = False, [], [], []
        self.entries = catalogue_entries(MARKET / "dev-catalog.json")
        self.files = {e["download_url"]: MARKET / e["download_url"] for e in self.entries}
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *a):
                pass

            def answer(self, status, body, ctype="application/json"):
                data = body if isinstance(body, bytes) else json.dumps(body).encode()
                self.send_response(status)
                self.send_header("Content-Type", ctype)
                self.send_header("Content-Length", str(len(data)))
                self.send_header("Access-Control-Allow-Origin", "*")
                self.send_header("Access-Control-Allow-Headers", "content-type")
                self.end_headers()
                self.wfile.write(data)

            def do_OPTIONS(self):
                self.answer(204, b"")

            def do_POST(self):
                self.rfile.read(int(self.headers.get("Content-Length", 0)))
                if self.path.startswith("/api/v1/plugins/check-updates"):
                    offered = [{"id": e["id"], "latest_version": e["version"], "download_url": server.url(e),
                                "sha256": e["sha256"], "attestation": e["attestation"]} for e in server.updates]
                    return self.answer(200, {"updates": offered})
                self.answer(404, {"error": "not_found"})

            def do_GET(self):
                server.asked.append(self.path)
                if self.path.startswith("/api/v1/plugins?") or self.path == "/api/v1/plugins":
                    q = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query).get("q", [""])[0].lower()
                    found = [e for e in server.entries if q in (e["name"] + " " + e["id"]).lower()]
                    return self.answer(200, {"data": [dict(e, download_url=server.url(e)) for e in found]})
                if self.path.startswith("/api/v1/plugins/"):
                    pid = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path.removeprefix("/api/v1/plugins/"))
                    entry = next((e for e in server.entries if e["id"] == pid), None)
                    if entry is None:
                        return self.answer(404, {"error": "not_found"})
                    return self.answer(200, {"data": dict(entry, download_url=server.url(entry), **DETAILS)})
                name = self.path.removeprefix("/packages/")
                if self.path.startswith("/packages/") and name in server.files:
                    data = bytearray(server.files[name].read_bytes())
                    if server.tamper:
                        data[len(data) // 2] ^= 0x01
                    server.downloads.append(name)
                    return self.answer(200, bytes(data), "application/zip")
                self.answer(404, {"error": "not_found"})

        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(self.cert, key)
        self.server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.server.socket = ctx.wrap_socket(self.server.socket, server_side=True)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def url(self, entry):
        return f"https://127.0.0.1:{self.port}/packages/{pathlib.Path(entry['download_url']).name}"

    def offer_updates(self, added=()):
        """Builds a newer release of every shipped package (asking for the permissions `added` besides)
        and offers them in the update check."""
        folder = pathlib.Path(self.tmp.name) / "updates"
        self.updates = [newer_release(folder, e, added) for e in self.entries if e.get("sha256")]
        for e in self.updates:
            self.files[e["download_url"]] = folder / e["download_url"]
        return {e["id"]: e["version"] for e in self.updates}

    def close(self):
        self.server.shutdown()
        self.server.server_close()
        self.tmp.cleanup()


def text_of(d, css):
    return d.run("const e = document.querySelector(arguments[0]); return e ? e.textContent.trim() : ''", css)


def open_tab(d, name):
    d.run("location.hash = '#/settings?tab=plugins'")
    h.wait_for(lambda: d.run("""const tab = [...document.querySelectorAll('[role="tab"]')].find(t => t.textContent.trim().startsWith(arguments[0]));
                                if (tab) tab.click(); return !!tab""", name), f"the {name} tab")


def toasts(d):
    return d.run("return [...document.querySelectorAll('.toast')].map(t => t.textContent)")


def store_action(d, store, action, *args):
    """Runs an action of one of the page's stores (once the page has made the store) and waits for it."""
    h.wait_for(lambda: d.run("return !!document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get(arguments[0])",
                             store), f"the {store} store", timeout=30)
    got = d.run_async("""const [store, action, args, done] = [arguments[0], arguments[1], arguments[2], arguments[arguments.length - 1]];
        const s = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get(store);
        Promise.resolve(s[action](...args)).then(() => done(true), e => done(String(e)));""", store, action, list(args), timeout=90)
    assert got is True, (store, action, got)


def market_card(pid):
    return f'[data-market-id="{pid}"]'


def installed_card(pid):
    return f'[data-plugin-id="{pid}"]'


def frame_css(pid):
    return f'#zelk-sandbox-layer iframe[data-plugin-id="{pid}"]'


def in_view(d, pid, fn):
    """Opens the plugin's page and runs `fn` inside its frame once its view is drawn there."""
    d.top()
    d.run("location.hash = arguments[0]", f"#/plugin/{pid}")
    h.wait_for(lambda: d.run("const f = document.querySelector(arguments[0]); return !!f && f.style.visibility === 'visible'",
                             frame_css(pid)), f"the frame of {pid} to show", timeout=40)
    d.frame(d.find(frame_css(pid)))
    try:
        h.wait_for(lambda: d.run("return !!document.querySelector('[data-plugin]')"), f"the view of {pid}", timeout=20)
        return fn()
    finally:
        d.top()


def run_command(d, key, label):
    """Runs a command from the command palette (Ctrl+K), found by typing its label."""
    d.top()
    d.run("window.dispatchEvent(new KeyboardEvent('keydown', {key: 'k', ctrlKey: true, bubbles: true}))")
    h.wait_for(lambda: d.run("return !!document.querySelector('.cp__input')"), "the command palette")
    d.run("const i = document.querySelector('.cp__input'); i.value = arguments[0]; i.dispatchEvent(new Event('input'))", label)
    row = f'.cp__row[data-key="{key}"]'
    h.wait_for(lambda: d.run("return !!document.querySelector(arguments[0])", row), f"the command {label}")
    d.run("document.querySelector('.cp__input').dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true}))")


TEXT = "Xin chào thế giới — a first note"
LANG = {
    "en": {"words": "7 words · 32 characters · 1 minute to read", "count": "Count the words of the saved text",
           "greet": "Say hello for the time of day", "version": "Version", "hello": "Hello", "wordcount": "Word count"},
    "vi": {"words": "7 từ · 32 ký tự · 1 phút đọc", "count": "Đếm từ của văn bản đã lưu",
           "greet": "Chào hỏi theo giờ trong ngày", "version": "Phiên bản", "hello": "Xin chào", "wordcount": "Đếm từ"},
}
GREETINGS = {"en": ["Good morning", "Good day", "Good afternoon", "Good evening", "Good night"],
             "vi": ["Chào buổi sáng", "Chào buổi trưa", "Chào buổi chiều", "Chào buổi tối", "Chúc ngủ ngon"]}


def use_wordcount(d, lang, typed):
    """The page counts what is typed (or shows what was kept) and the command answers with the count."""
    def page():
        if typed:
            d.run("""const t = document.querySelector('.wc__text'); t.value = arguments[0];
                     t.dispatchEvent(new Event('input', {bubbles: true}))""", TEXT)
        h.wait_for(lambda: d.run("return document.querySelector('.wc__text').value") == TEXT, "the kept text")
        h.wait_for(lambda: text_of(d, '[data-field="words"]') == "7", "the word count")
        return text_of(d, ".wc__title")
    assert in_view(d, WORDCOUNT, page) == LANG[lang]["wordcount"]
    if typed:
        # The text is written to the plugin's storage a moment after the last key.
        h.wait_for(lambda: d.run("return localStorage.getItem(arguments[0])", f"plugin.{WORDCOUNT}.__kv__.text") == TEXT,
                   "the text kept")
    run_command(d, f"{WORDCOUNT}:count", LANG[lang]["count"])
    h.wait_for(lambda: any(LANG[lang]["words"] in t for t in toasts(d)), "the command's answer", timeout=30)


def use_hello(d, lang, version):
    """The page greets for the time of day at the installed version and the command says hello."""
    got = in_view(d, HELLO, lambda: {"greeting": text_of(d, '[data-field="greeting"]'),
                                     "version": text_of(d, '[data-field="version"]'),
                                     "facts": text_of(d, '[data-field="facts"]')})
    assert got["greeting"] in GREETINGS[lang], got
    assert got["version"] == f"{LANG[lang]['version']} {version}", got
    assert ("Week " if lang == "en" else "Tuần ") in got["facts"], got
    run_command(d, f"{HELLO}:greet", LANG[lang]["greet"])
    h.wait_for(lambda: any(t.startswith(tuple(GREETINGS[lang])) for t in toasts(d)), "the greeting", timeout=30)


def registry_row(d, pid):
    return next((r for r in h.call(d, "get_plugins", {}) if r["id"] == pid), None)


def case_shipped_packages_install_run_restart_and_update(ctx):
    market = Catalogue()
    assert sorted(e["id"] for e in market.entries) == [HELLO, WORDCOUNT], market.entries
    versions = {e["id"]: e["version"] for e in market.entries}
    try:
        settings = {"marketplaceBase": f"https://127.0.0.1:{market.port}/api/v1", "loopbackCertificate": market.cert}
        downloads = pathlib.Path(ctx["env"]["XDG_CACHE_HOME"])
        left = lambda: [p for p in downloads.rglob("plugin-downloads/*")]  # noqa: E731
        with fc.network_settings(ctx, settings):
            with h.Run(ctx["env"], ctx["port"], ctx["binary"]) as d:
                cached = d.run("return localStorage.getItem(arguments[0])", CATALOG_KEY)
                d.run("localStorage.setItem('zelk:onboarding-done', '1'); localStorage.setItem('zelk:locale', 'en')")
                h.reload_page(d)
                open_tab(d, "Marketplace")
                h.wait_for(lambda: text_of(d, f"{market_card(WORDCOUNT)} .mpc__name") == "Word count", "the catalogue", 30)

                # One byte changed on the way: refused by its checksum, nothing left behind.
                market.tamper = True
                h.click(d, f'{market_card(WORDCOUNT)} [data-action="install"]')
                h.wait_for(lambda: any("Install failed: Word count" in t for t in toasts(d)), "the refusal", 30)
                assert any("Checksum không khớp" in t for t in toasts(d)), toasts(d)
                assert market.downloads, "the package was never fetched"
                assert not left(), left()
                assert registry_row(d, WORDCOUNT) is None
                market.tamper = False

                # The independent publisher's package asks first, and says the maker verified it.
                h.wait_for(lambda: d.run("return !document.querySelector(arguments[0])?.disabled",
                                         f'{market_card(WORDCOUNT)} [data-action="install"]'), "the install button again")
                h.click(d, f'{market_card(WORDCOUNT)} [data-action="install"]')
                h.wait_for(lambda: text_of(d, '[data-testid="plugin-consent"] [data-field="signature"]') == "Verified by Zelk",
                           "the consent dialog", 30)
                h.click(d, ".pcm-agree")
                h.wait_for(lambda: not d.run("return !!document.querySelector('[data-testid=\"plugin-consent\"]')"),
                           "the consent dialog closed", 30)
                h.wait_for(lambda: any("Installed Word count" in t for t in toasts(d)), "the installed notice", 30)
                # The maker's own package, verified, is turned on without asking.
                h.click(d, f'{market_card(HELLO)} [data-action="install"]')
                h.wait_for(lambda: any("Installed Hello" in t and "plugin activated" in t for t in toasts(d)),
                           "the second package installed", 30)
                for pid in (WORDCOUNT, HELLO):
                    row = registry_row(d, pid)
                    assert row and row["enabled"] and row["version"] == versions[pid], row
                assert not left(), left()
                open_tab(d, "Installed")
                h.wait_for(lambda: text_of(d, f'{installed_card(WORDCOUNT)} [data-field="signature"]') == "Verified by Zelk",
                           "the verified card", 30)

                use_wordcount(d, "en", typed=True)
                use_hello(d, "en", versions[HELLO])
                d.run("localStorage.setItem('zelk:locale', 'vi')")

            # After a restart, in Vietnamese: both start again, the text is still there.
            with h.Run(ctx["env"], ctx["port"], ctx["binary"]) as d:
                use_wordcount(d, "vi", typed=False)
                use_hello(d, "vi", versions[HELLO])

                # The catalogue offers a newer release of each; updating reloads a plugin that is on at the
                # new version, and leaves one the user turned off, off.
                newer = market.offer_updates()
                rows = [{"id": pid, "version": versions[pid]} for pid in (WORDCOUNT, HELLO)]
                open_tab(d, "Đã cài")
                h.click(d, f'{installed_card(WORDCOUNT)} [data-action="toggle"]')
                h.wait_for(lambda: not registry_row(d, WORDCOUNT)["enabled"], "word count turned off", 30)
                # In place of the check the program runs 90 s after start.
                store_action(d, "marketplace", "checkPluginUpdates", rows)
                for pid in (WORDCOUNT, HELLO):
                    button = f'{installed_card(pid)} [data-action="update"]'
                    h.wait_for(lambda: text_of(d, button) == f"v{newer[pid]}", f"the update of {pid}", 30)
                    h.click(d, button)
                    # Done: the card offers no update any more (one update runs at a time).
                    h.wait_for(lambda: not d.run("return !!document.querySelector(arguments[0])", button), f"{pid} updated", 60)
                    assert registry_row(d, pid)["version"] == newer[pid], (registry_row(d, pid), toasts(d))
                assert h.call(d, "read_plugin_bundle", {"pluginId": WORDCOUNT})["signatureStatus"] == "verified"
                assert not left(), left()
                # Still off after its update: not enabled, not started, its item not in the sidebar.
                assert registry_row(d, WORDCOUNT)["enabled"] is False, registry_row(d, WORDCOUNT)
                assert not d.run("return !!document.querySelector(arguments[0])", f'.sidebar [data-id^="{WORDCOUNT}:"]')
                # Turned on again by the user, through the consent dialog, it runs the new version.
                h.click(d, f'{installed_card(WORDCOUNT)} [data-action="toggle"]')
                h.wait_for(lambda: d.run("return !!document.querySelector('.pcm-agree')"), "the consent dialog", 30)
                h.click(d, ".pcm-agree")
                h.wait_for(lambda: registry_row(d, WORDCOUNT)["enabled"], "word count on again", 30)
                use_wordcount(d, "vi", typed=False)
                use_hello(d, "vi", newer[HELLO])

                # Left as found: the packages gone, the catalogue's offline copy and the language as they were.
                for pid in (WORDCOUNT, HELLO):
                    store_action(d, "pluginActions", "removePlugin", pid, {"purgeData": True})
                    assert registry_row(d, pid) is None
                d.run("localStorage.setItem('zelk:locale', 'en')")
                if cached is None:
                    d.run("localStorage.removeItem(arguments[0])", CATALOG_KEY)
                else:
                    d.run("localStorage.setItem(arguments[0], arguments[1])", CATALOG_KEY, cached)
    finally:
        market.close()


def dialog_key(env, title, key):
    """Presses `key` (keys separated by spaces) on the one program dialog titled `title` once it shows."""
    h.wait_for(lambda: len(h.dialog_windows(env, title)) == 1, f"the dialog {title}", timeout=30)
    win = h.dialog_windows(env, title)[0]
    subprocess.run(["xdotool", "windowfocus", "--sync", win], env=env, check=True, timeout=10)
    subprocess.run(["xdotool", "key", "--clearmodifiers", *key.split()], env=env, check=True, timeout=10)
    h.wait_for(lambda: not h.dialog_windows(env, title), f"the dialog {title} closed")


def case_catalogue_search_details_refusals_and_offline(ctx):
    """In Vietnamese: the catalogue's search asks the server, an entry's details come from it, a package
    without a checksum is refused before any download, an update that asks for more permissions asks
    first (refused: nothing changes and no file stays; allowed from the keyboard: the new version with
    its permission), the update notice leads to the plugin manager,
    and with the catalogue gone the saved list shows with its time."""
    ctx = h.own_home(ctx, "market-more")
    market = Catalogue()
    hello = next(e for e in market.entries if e["id"] == HELLO)
    market.entries.append({k: v for k, v in dict(hello, id="org.example.nohash", name="Không mã băm").items()
                           if k not in ("sha256", "attestation")})
    try:
        settings = {"marketplaceBase": f"https://127.0.0.1:{market.port}/api/v1", "loopbackCertificate": market.cert}
        downloads = pathlib.Path(ctx["env"]["XDG_CACHE_HOME"])
        left = lambda: [p for p in downloads.rglob("plugin-downloads/*")]  # noqa: E731
        with fc.network_settings(ctx, settings):
            with h.Run(ctx["env"], ctx["port"], ctx["binary"]) as d:
                h.prepare_page(d, "vi")
                open_tab(d, "Marketplace")
                h.wait_for(lambda: text_of(d, f"{market_card(HELLO)} .mpc__name") == "Hello", "the catalogue", 30)
                # The search asks the server with the query.
                h.send_keys(d, ".mkt__search input, input.mkt__search", "word")
                h.wait_for(lambda: any("q=word" in p for p in market.asked), "the search asked", 30)
                h.wait_for(lambda: not d.run("return !!document.querySelector(arguments[0])", market_card(HELLO)),
                           "only what was found")
                assert text_of(d, f"{market_card(WORDCOUNT)} .mpc__name") == "Word count"
                # The details, from the server, opened from the keyboard.
                d.run("document.querySelector(arguments[0]).dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true}))",
                      market_card(WORDCOUNT))
                h.wait_for(lambda: DETAILS["long_description"] in text_of(d, '[data-testid="market-detail"]'), "the details", 30)
                assert any(p.startswith(f"/api/v1/plugins/{WORDCOUNT}") for p in market.asked), market.asked
                assert "Nhanh hơn." in text_of(d, '[data-testid="market-detail"]')
                h.press(d, "Escape")
                h.wait_for(lambda: not d.run("return !!document.querySelector('[data-testid=\"market-detail\"]')"),
                           "the details closed")
                d.run("const i = document.querySelector('.mkt__search input, input.mkt__search'); i.value = '';"
                      "i.dispatchEvent(new Event('input'))")

                # No checksum: refused before anything is fetched.
                h.wait_for(lambda: d.run("return !!document.querySelector(arguments[0])",
                                         f'{market_card("org.example.nohash")} [data-action="install"]'), "the unhashed entry", 30)
                h.click(d, f'{market_card("org.example.nohash")} [data-action="install"]')
                h.wait_for(lambda: any("Cài đặt thất bại: Không mã băm" in t for t in toasts(d)), "the refusal", 30)
                assert any("Gói không có mã băm toàn vẹn (sha256) — từ chối cài đặt." in t for t in toasts(d)), toasts(d)
                assert market.downloads == [] and registry_row(d, "org.example.nohash") is None

                # The maker's package, installed and on; its next release asks for notifications.
                h.click(d, f'{market_card(HELLO)} [data-action="install"]')
                h.wait_for(lambda: (registry_row(d, HELLO) or {}).get("enabled") is True, "hello installed", 30)
                installed = registry_row(d, HELLO)["version"]
                newer = market.offer_updates(added=["notifications"])
                store_action(d, "marketplace", "checkPluginUpdates", [{"id": HELLO, "version": installed}])
                # Both shipped packages are offered (the word count one is not installed here).
                notice = "Có 2 bản cập nhật plugin"
                h.wait_for(lambda: any(notice in t for t in toasts(d)), "the update notice", 30)
                d.run("location.hash = '#/today'")
                d.run("const b = [...document.querySelectorAll('.toast button')].find(b => b.textContent.trim() === 'Xem ngay');"
                      "b.click()")
                h.wait_for(lambda: d.run("return location.hash") == "#/settings?tab=plugins", "the plugin manager opened")
                open_tab(d, "Đã cài")
                button = f'{installed_card(HELLO)} [data-action="update"]'
                h.wait_for(lambda: text_of(d, button) == f"v{newer[HELLO]}", "the offered update", 30)
                h.click(d, button)
                dialog_key(ctx["env"], "Plugin yêu cầu thêm quyền", "Escape")
                h.wait_for(lambda: any("Cập nhật thất bại" in t for t in toasts(d)), "the cancelled update", 30)
                assert any("Đã huỷ cập nhật (chưa cấp quyền mới)." in t for t in toasts(d)), toasts(d)
                assert registry_row(d, HELLO)["version"] == installed
                assert h.call(d, "read_plugin_bundle", {"pluginId": HELLO})["permissions"] == []
                assert not left(), left()
                # Asked again and allowed from the keyboard: the new version runs with the permission it asked for.
                h.wait_for(lambda: text_of(d, button) == f"v{newer[HELLO]}", "the update offered again", 30)
                h.click(d, button)
                dialog_key(ctx["env"], "Plugin yêu cầu thêm quyền", "Tab Return")
                h.wait_for(lambda: any("Đã cập nhật Hello" in t and f"v{newer[HELLO]}" in t for t in toasts(d)), "the update", 60)
                assert registry_row(d, HELLO)["version"] == newer[HELLO]
                assert h.call(d, "read_plugin_bundle", {"pluginId": HELLO})["permissions"] == ["notifications"]
                assert not left(), left()
            market.close()
            market = None

            # The catalogue gone: the saved list with its time, and the banner's retry.
            with h.Run(ctx["env"], ctx["port"], ctx["binary"]) as d:
                open_tab(d, "Marketplace")
                banner = '[data-testid="market-offline-banner"]'
                h.wait_for(lambda: d.run("return !!document.querySelector(arguments[0])", banner), "the offline banner", 40)
                text = text_of(d, banner)
                assert text.startswith("Không kết nối được Marketplace. Hãy kiểm tra kết nối rồi thử lại. Đang hiện danh sách đã lưu lúc"), text
                assert text_of(d, f"{market_card(WORDCOUNT)} .mpc__name") == "Word count"
    finally:
        if market:
            market.close()


RUN_CASES = [case_shipped_packages_install_run_restart_and_update, case_catalogue_search_details_refusals_and_offline]
