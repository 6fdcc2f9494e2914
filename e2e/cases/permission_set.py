"""The framework commands' permission set in the real program.

From the main window every framework command the interface uses passes, and
any other is refused with the checker's text before it runs, whatever its
plugin (window, SQL, opener). The file-system commands stay in the cache
folder until the user picks something in a dialog: a folder picked as a
whole tree opens everything below it, a file picked for a save opens that
file alone, and neither outlives the run."""
import pathlib

import shell_e2e as h


def answer(d, cmd, args):
    return d.run_async(h.CALL, cmd, args)["body"]


def case_framework_commands_pass_as_the_permission_set_grants_them(ctx):
    ctx = h.own_home(ctx, "permission-set")
    home = pathlib.Path(ctx["env"]["HOME"])
    docs = home / "Documents"
    (docs / "Báo cáo").mkdir(parents=True, exist_ok=True)
    inside = docs / "Báo cáo" / "quý 3.txt"
    inside.write_text("doanh thu\n")
    beside = docs / "ngoài.txt"
    beside.write_text("riêng\n")
    saved = docs / "xuất.md"
    dialogs = h.FileDialogQueue(ctx["env"])

    with h.Run(dialogs.env, ctx["port"], ctx["binary"]) as d:
        h.wait_for(lambda: d.run("return !!window.__ZELK_NATIVE__"), "the bridge")
        # What the interface calls passes from the main window.
        for cmd, args in [("plugin:window|set_theme", {"label": "main", "value": "dark"}),
                          ("plugin:window|set_theme", {"label": "main", "value": None}),
                          ("plugin:webview|set_webview_zoom", {"label": "main", "value": 1.1}),
                          ("plugin:webview|set_webview_zoom", {"label": "main", "value": 1}),
                          ("plugin:app|version", {}), ("plugin:autostart|is_enabled", {}),
                          ("plugin:notification|is_permission_granted", {}), ("plugin:deep-link|get_current", {})]:
            got = answer(d, cmd, args)
            assert "ok" in got, (cmd, got)
        # Anything else is refused by the set, before the plugin (or its absence) is reached.
        for cmd in ["plugin:window|close", "plugin:window|set_title", "plugin:window|minimize", "plugin:sql|load",
                    "plugin:sql|execute", "plugin:sql|select", "plugin:opener|open_path", "plugin:shell|execute",
                    "plugin:fs|read_text_file "]:
            assert answer(d, cmd, {}) == {"err": f"Command {cmd} not allowed by ACL"}, cmd
        for url in ["file:///etc/passwd", "zelk://clip?d=e30", "javascript:alert(1)"]:
            assert answer(d, "plugin:opener|open_url", {"url": url}) == {"err": f"Not allowed to open url {url}"}, url

        def read(p):
            return answer(d, "plugin:fs|read_text_file", {"path": str(p)})

        cache = answer(d, "plugin:path|resolve_directory", {"directory": 16})["ok"]
        assert answer(d, "plugin:fs|write_text_file", {"path": cache + "/scope-probe.txt", "data": "ở đây"}) == {"ok": None}
        assert read(cache + "/scope-probe.txt") == {"ok": "ở đây"}
        for p in [inside, beside, docs]:
            assert read(p) == {"err": f"forbidden path: {p}"}, p

        # A folder picked as a whole tree: what lies below it opens, its neighbour does not.
        dialogs.answer(docs / "Báo cáo")
        picked = answer(d, "plugin:dialog|open", {"options": {"directory": True, "recursive": True}})
        assert picked == {"ok": str(docs / "Báo cáo")}, picked
        assert read(inside) == {"ok": "doanh thu\n"}
        listed = answer(d, "plugin:fs|read_dir", {"path": str(docs / "Báo cáo")})["ok"]
        assert [e["name"] for e in listed] == ["quý 3.txt"], listed
        assert read(beside) == {"err": f"forbidden path: {beside}"}
        # A save dialog's answer opens that one file for writing, not the folder it is in.
        dialogs.answer(saved)
        assert answer(d, "plugin:dialog|save", {"options": {"defaultPath": "xuất.md"}}) == {"ok": str(saved)}
        assert answer(d, "plugin:fs|write_text_file", {"path": str(saved), "data": "# Xuất\n"}) == {"ok": None}
        assert saved.read_text() == "# Xuất\n"
        assert read(beside) == {"err": f"forbidden path: {beside}"}
        # A cancelled dialog adds nothing.
        dialogs.cancel()
        assert answer(d, "plugin:dialog|open", {"options": {}}) == {"ok": None}
        assert read(beside) == {"err": f"forbidden path: {beside}"}
        assert [a["kind"] for a in dialogs.asked()] == ["open", "save", "open"], dialogs.asked()

    # The picks end with the run.
    with h.Run(ctx["env"], ctx["port"], ctx["binary"]) as d:
        h.wait_for(lambda: d.run("return !!window.__ZELK_NATIVE__"), "the bridge")
        for p in [inside, saved]:
            assert answer(d, "plugin:fs|read_text_file", {"path": str(p)}) == {"err": f"forbidden path: {p}"}, p


RUN_CASES = [case_framework_commands_pass_as_the_permission_set_grants_them]
