"""What the benchmarks of the real program share: their options, a private home
and X server for the program, a patient start, the line unfolding of the vCard and iCalendar
floors, timing an import card of Settings → Import & export, and the table of
items per second beside the floor.
"""
import argparse
import contextlib
import pathlib
import shutil
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "e2e"))
import shell_e2e as h  # noqa: E402


def options(count, default):
    """The program's binary and manifest, and how many items (`--<count>`)."""
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", default=str(ROOT / "build/bin/zelk"))
    ap.add_argument("--manifest", default=str(ROOT / "build/generated/assets/manifest.json"))
    ap.add_argument(f"--{count}", type=int, default=default)
    return ap.parse_args()


@contextlib.contextmanager
def program_context(opts):
    """A private home and X server for the program; both are gone afterwards."""
    tmp, xvfb, ctx = h.new_context(opts.binary, opts.manifest)
    try:
        yield ctx
    finally:
        xvfb.terminate()
        xvfb.wait(10)
        shutil.rmtree(tmp, ignore_errors=True)


# How many times the end-to-end harness's waits a benchmark's start may
# take: the benchmarks run on loaded machines, and a start that is slow there
# is measured rather than given up on.
PATIENCE = 6


def run(ctx, env=None):
    """One program instance under WebDriver with the benchmarks' patience (`env` defaults to the context's)."""
    return h.Run(env or ctx["env"], ctx["port"], ctx["binary"], patience=PATIENCE)


def private_copy(binary, dest):
    """The program and the helper programs beside it, copied into `dest`: every size of a benchmark is measured on
    the same build, and a build that replaces the binary meanwhile (others build in the same tree) neither stops a
    start nor changes what is measured. Answers the copy's path."""
    src = pathlib.Path(binary).resolve().parent
    shutil.rmtree(dest, ignore_errors=True)
    dest.mkdir(parents=True)
    for f in src.iterdir():
        if f.name.startswith("zelk") and f.is_file():
            # A file a build is writing now is copied again once it has stayed the same for a while.
            while True:
                before = f.stat()
                time.sleep(1)
                shutil.copy2(f, dest / f.name)
                after = f.stat()
                if (before.st_mtime_ns, before.st_size) == (after.st_mtime_ns, after.st_size):
                    break
        elif f.name == "marketplace":
            shutil.copytree(f, dest / f.name)
    return str(dest / pathlib.Path(binary).name)


@contextlib.contextmanager
def started(ctx, env):
    """The program started with `env`, past its first-start guide and in English; ended as a user ends it."""
    with run(ctx, env) as d:
        h.prepare_page(d)
        yield d
        h.quit_program(ctx["env"], ctx["binary"])


def unfold(text):
    """The content lines of a vCard or iCalendar text, folded lines joined and empty ones dropped."""
    unfolded = []
    for line in text.replace("\r\n", "\n").split("\n"):
        if line[:1] in (" ", "\t") and unfolded:
            unfolded[-1] += line[1:]
        elif line:
            unfolded.append(line)
    return unfolded


def best_seconds(work, rounds=5):
    """The shortest of `rounds` runs of `work()`."""
    best = float("inf")
    for _ in range(rounds):
        t0 = time.perf_counter()
        work()
        best = min(best, time.perf_counter() - t0)
    return best


def timed_import(d, dialogs, card, what, path, stay, arrived):
    """Seconds from the click on an import card's file button to the outcome.

    The card is opened fresh (from the Today page to the tab) and the dialog is
    answered with `path`. With `stay` the user waits on the card for its outcome
    line; else the user goes to the Today page as soon as the import is under way
    (its button busy) and `arrived()` waits for what marks the end there."""
    h.go_to(d, "#/today", ".today", "the today page")
    h.go_to(d, "#/settings?tab=export", f'{card} button[name="chooseFiles"]', what)
    dialogs.answer(path)
    print(f"importing {path.name}", file=sys.stderr, flush=True)
    t0 = time.monotonic()
    h.click(d, f'{card} button[name="chooseFiles"]')
    if stay:
        h.wait_for(lambda: d.run("const e = document.querySelector(arguments[0]); return e ? e.textContent.trim() : ''",
                                 f'{card} [data-testid="import-status"]'), "the import's outcome", timeout=3600)
    else:
        h.wait_for(lambda: d.run("return !!document.querySelector(arguments[0])", f'{card} button[name="chooseFiles"][disabled]'),
                   "the import under way", timeout=60)
        h.go_to(d, "#/today", ".today", "the today page")
        arrived()
    return time.monotonic() - t0


def print_rates(width, unit, count, floor_label, floor, roads):
    """The table of each road's seconds, `unit`s per second and ratio to the floor; `roads` is (label, seconds) pairs."""
    print(f"{'road':<{width}}{'seconds':>10}{unit + '/s':>12}{'× floor':>10}")
    print(f"{floor_label:<{width}}{floor:>10.3f}{count / floor:>12.0f}{1:>10.1f}")
    for label, s in roads:
        print(f"{label:<{width}}{s:>10.2f}{count / s:>12.0f}{s / floor:>10.0f}")
