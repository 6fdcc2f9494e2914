"""The plugin marketplace in the real program, against a local HTTPS catalogue.

The catalogue server (Python's standard library over TLS on 127.0.0.1 with a
throwaway certificate) serves the build's development catalogue and its
package zips. The test build's network settings hand its address to the page
and have the web view accept its certificate for 127.0.0.1 alone: the page
fetches the catalogue and the packages itself. A zip changed on the way is
refused with the checksum message and nothing stays in the download folder;
the other publisher's sample then installs after the consent dialog, which,
like the installed card, says the maker verified it."""
import http.server
import json
import pathlib
import socketserver
import ssl
import sys
import tempfile
import threading

import shell_e2e as h

sys.path.insert(0, str(h.ROOT / "native" / "tests" / "servers"))
sys.path.insert(0, str(h.ROOT / "e2e" / "cloud"))
from tlsutil import make_certs  # noqa: E402
import fake_cloud as fc  # noqa: E402

SAMPLE = "org.example.wordcount"
MARKET = h.ROOT / "build" / "bin" / "marketplace"
CATALOG_KEY = "zelk:marketplace-catalog"


class Catalogue:
    """GET /api/v1/plugins (the development catalogue, its download addresses made absolute),
    POST /api/v1/plugins/check-updates (nothing newer) and GET /packages/<zip>; with `tamper` set,
    a package comes back with one byte changed."""

    def __init__(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="zelk-market-")
        _, self.cert, key = make_certs(self.tmp.name, dns_names=("localhost",), ips=("127.0.0.1",))
        self.tamper, self.downloads = False, []
        entries = json.loads((MARKET / "dev-catalog.json").read_text())
        entries = entries["data"] if isinstance(entries, dict) else entries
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
                    return self.answer(200, {"updates": []})
                self.answer(404, {"error": "not_found"})

            def do_GET(self):
                base = f"https://127.0.0.1:{server.port}"
                if self.path.startswith("/api/v1/plugins?") or self.path == "/api/v1/plugins":
                    listed = [dict(e, download_url=f"{base}/packages/{e['download_url']}") for e in entries]
                    return self.answer(200, {"data": listed})
                name = self.path.removeprefix("/packages/")
                if self.path.startswith("/packages/") and "/" not in name and (MARKET / name).is_file():
                    data = bytearray((MARKET / name).read_bytes())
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


CARD = f'[data-market-id="{SAMPLE}"]'


def case_marketplace_sample_installs_verified_and_a_tampered_zip_is_refused(ctx):
    market = Catalogue()
    try:
        settings = {"marketplaceBase": f"https://127.0.0.1:{market.port}/api/v1", "loopbackCertificate": market.cert}
        downloads = pathlib.Path(ctx["env"]["XDG_CACHE_HOME"])
        with fc.network_settings(ctx, settings), h.Run(ctx["env"], ctx["port"], ctx["binary"]) as d:
            cached = d.run("return localStorage.getItem(arguments[0])", CATALOG_KEY)
            d.run("localStorage.setItem('zelk:onboarding-done', '1'); localStorage.setItem('zelk:locale', 'en')")
            h.reload_page(d)
            open_tab(d, "Marketplace")
            h.wait_for(lambda: text_of(d, f"{CARD} .mpc__name") == "Word count", "the sample in the catalogue", 30)

            # One byte changed on the way: refused by its checksum, nothing left behind.
            market.tamper = True
            h.click(d, f'{CARD} [data-action="install"]')
            h.wait_for(lambda: any("Install failed: Word count" in t for t in toasts(d)), "the refusal", 30)
            assert any("Checksum không khớp" in t for t in toasts(d)), toasts(d)
            assert market.downloads, "the package was never fetched"
            assert not [p for p in downloads.rglob("plugin-downloads/*")], list(downloads.rglob("plugin-downloads/*"))
            assert SAMPLE not in [p["id"] for p in h.call(d, "get_plugins", {})]

            market.tamper = False
            h.wait_for(lambda: d.run("return !document.querySelector(arguments[0])?.disabled",
                                     f'{CARD} [data-action="install"]'), "the install button again")
            h.click(d, f'{CARD} [data-action="install"]')
            h.wait_for(lambda: text_of(d, '[data-testid="plugin-consent"] [data-field="signature"]') == "Verified by Zelk",
                       "the consent dialog", 30)
            h.click(d, ".pcm-agree")
            h.wait_for(lambda: not d.run("return !!document.querySelector('[data-testid=\"plugin-consent\"]')"),
                       "the consent dialog closed", 30)
            open_tab(d, "Installed")
            installed = f'[data-plugin-id="{SAMPLE}"]'
            h.wait_for(lambda: text_of(d, f'{installed} [data-field="signature"]') == "Verified by Zelk", "the verified card", 30)
            row = [p for p in h.call(d, "get_plugins", {}) if p["id"] == SAMPLE]
            assert row and row[0]["enabled"], row
            assert not [p for p in downloads.rglob("plugin-downloads/*")]

            # Left as found: the sample gone, the catalogue's offline copy as it was.
            d.run_async("""const done = arguments[arguments.length - 1];
                const store = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('plugins');
                store.removePlugin(arguments[0], {purgeData: true}).then(() => done(true), e => done(String(e)));""", SAMPLE)
            assert SAMPLE not in [p["id"] for p in h.call(d, "get_plugins", {})]
            if cached is None:
                d.run("localStorage.removeItem(arguments[0])", CATALOG_KEY)
            else:
                d.run("localStorage.setItem(arguments[0], arguments[1])", CATALOG_KEY, cached)
    finally:
        market.close()


RUN_CASES = [case_marketplace_sample_installs_verified_and_a_tampered_zip_is_refused]
