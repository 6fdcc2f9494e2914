"""The main window as the program's configuration makes it: titled "Zelk",
first shown at 1200 × 750, and never smaller than 900 × 600 however small a
size is asked for, while a larger one is taken."""
import subprocess

import shell_e2e as h


def window_title(ctx):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Zelk$"], env=ctx["env"],
                         capture_output=True, text=True)
    return out.stdout.split()


def case_window_title_first_size_and_smallest_size(ctx):
    ctx = h.own_home(ctx, "window-config")
    with h.Run(ctx["env"], ctx["port"], ctx["binary"]) as d:
        r = d.rect()
        assert (r["width"], r["height"]) == (1200, 750), r
        assert window_title(ctx), "a visible window titled Zelk"
        d.request("POST", d.s("/window/rect"), {"width": 500, "height": 400})
        h.wait_for(lambda: d.rect()["width"] != 1200, "the window resized", timeout=10)
        r = d.rect()
        assert (r["width"], r["height"]) == (900, 600), r
        d.request("POST", d.s("/window/rect"), {"width": 1000, "height": 700})
        h.wait_for(lambda: (d.rect()["width"], d.rect()["height"]) == (1000, 700), "the larger size taken", timeout=10)


RUN_CASES = [case_window_title_first_size_and_smallest_size]
