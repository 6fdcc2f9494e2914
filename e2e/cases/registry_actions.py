"""The plugin manager's development update flow in the desktop program.

An older release of the shipped Hello package is installed and running. The
header's update check asks the program's own update list, says one plugin
has a new version and offers it on the plugin's card; the update, through
its changelog, installs the new version but leaves the running plugin on its
old code until the hot-reload button loads it again; the rollback puts the
old version back. A plugin whose installed code went missing while it was off
is, when turned on again, taken off the list with a notice that says so.
Each step says what it did, in Vietnamese.
"""
import json
import pathlib
import zipfile

import shell_e2e as h

HELLO = "com.zelk.hello"
SHIPPED = h.ROOT / "build" / "bin" / "marketplace" / "com.zelk.hello-1.1.0.zip"
FRAME = f'#zelk-sandbox-layer iframe[data-plugin-id="{HELLO}"]'
CARD = f'[data-plugin-id="{HELLO}"]'
GONE = "com.e2e.gone"


def older(folder):
    """The shipped package again, as version 1.0.0."""
    path = folder / "hello-1.0.0.zip"
    with zipfile.ZipFile(SHIPPED) as old, zipfile.ZipFile(path, "w") as new:
        for item in old.infolist():
            data = old.read(item)
            if item.filename == "plugin.json":
                data = json.dumps(dict(json.loads(data), version="1.0.0"), ensure_ascii=False).encode()
            new.writestr(item.filename, data)
    return path


def toasts(d):
    return d.run("return [...document.querySelectorAll('.toast')].map(t => t.textContent)")


def text_of(d, css):
    return d.run("const e = document.querySelector(arguments[0]); return e ? e.textContent.trim() : ''", css)


def running_version(d):
    """The version the plugin's own view shows (the code that runs)."""
    d.run("location.hash = arguments[0]", f"#/plugin/{HELLO}")
    h.wait_for(lambda: d.run("const f = document.querySelector(arguments[0]); return !!f && f.style.visibility === 'visible'",
                             FRAME), "the plugin's frame", timeout=40)
    d.frame(d.find(FRAME))
    try:
        h.wait_for(lambda: text_of(d, '[data-field="version"]').startswith("Phiên bản"), "the plugin's version", timeout=20)
        return text_of(d, '[data-field="version"]').removeprefix("Phiên bản ").strip()
    finally:
        d.top()


def plugins_tab(d):
    h.go_to(d, "#/settings?tab=plugins", CARD, "the plugin's card", timeout=40)


def registry_version(d):
    return next(r["version"] for r in h.call(d, "get_plugins", {}) if r["id"] == HELLO)


def case_development_update_reload_and_rollback(ctx):
    ctx = h.own_home(ctx, "registry-actions")
    folder = pathlib.Path(ctx["env"]["HOME"]) / "e2e-registry"
    folder.mkdir(exist_ok=True)
    with h.Run(ctx["env"], ctx["port"], ctx["binary"]) as d:
        h.prepare_page(d, "vi")
        h.call(d, "install_plugin_from_zip", {"zipPath": str(older(folder))})
        h.call(d, "enable_plugin", {"id": HELLO})
        h.reload_page(d)
        assert running_version(d) == "1.0.0"

        plugins_tab(d)
        h.click(d, '[data-action="check-updates"]')
        h.wait_for(lambda: any("Có bản cập nhật plugin" in t and "1 plugin có phiên bản mới. Vào Cài đặt → Plugin để cập nhật." in t
                               for t in toasts(d)), "the update notice", timeout=30)
        button = f'{CARD} [data-action="update"]'
        h.wait_for(lambda: text_of(d, button) == "v1.1.0", "the offered version on the card")
        h.click(d, button)
        h.wait_for(lambda: "Greets in Vietnamese and English." in text_of(d, '[data-testid="plugin-changelog"]'), "the changelog")
        h.click(d, '.ui-dialog [data-action="update"]')
        h.wait_for(lambda: any("Đã cập nhật Hello lên v1.1.0. Tải lại để áp dụng." in t for t in toasts(d)),
                   "the updated notice", timeout=30)
        assert registry_version(d) == "1.1.0"
        # The running plugin stays on its old code until it is loaded again.
        assert running_version(d) == "1.0.0"
        plugins_tab(d)
        h.click(d, f'{CARD} [data-action="reload"]')
        h.wait_for(lambda: any("Đã tải lại Hello." in t for t in toasts(d)), "the reloaded notice", timeout=30)
        assert running_version(d) == "1.1.0"

        plugins_tab(d)
        h.click(d, f'{CARD} [data-action="rollback"]')
        h.wait_for(lambda: any("Đã khôi phục bản trước" in t and "Đã đưa Hello về v1.0.0." in t for t in toasts(d)),
                   "the rollback notice", timeout=30)
        assert registry_version(d) == "1.0.0"
        h.wait_for(lambda: not d.run("return !!document.querySelector(arguments[0])", f'{CARD} [data-action="rollback"]'),
                   "no second rollback offered")

        # A plugin turned off whose code then went missing from its folder.
        h.call(d, "install_plugin_from_zip", {"zipPath": str(h.plugin_zip(folder, GONE, [], "window.__ZELK_PLUGIN_EXPORT__ = { setup() {} };"))})
        h.reload_page(d)
        plugins_tab(d)
        gone_card = f'[data-plugin-id="{GONE}"]'
        h.wait_for(lambda: d.run("return !!document.querySelector(arguments[0])", gone_card), "the second plugin's card")
        [code] = [p for p in pathlib.Path(ctx["env"]["HOME"]).rglob(f"plugins/{GONE}/dist/index.js")]
        code.unlink()
        h.click(d, f'{gone_card} [data-action="toggle"]')
        h.wait_for(lambda: d.run("return !!document.querySelector('.pcm-agree')"), "the consent dialog", timeout=30)
        h.click(d, ".pcm-agree")
        h.wait_for(lambda: any("Không dùng được plugin" in t and
                               f"{GONE} không có gói mã hợp lệ — đã xoá khỏi danh sách. Hãy nhập lại từ tệp .zip." in t
                               for t in toasts(d)), "the unusable notice", timeout=30)
        assert all(r["id"] != GONE for r in h.call(d, "get_plugins", {}))
        h.wait_for(lambda: not d.run("return !!document.querySelector(arguments[0])", gone_card), "its card gone")


RUN_CASES = [case_development_update_reload_and_rollback]
