"""The account in the real program, against the fake cloud over TLS on loopback.

Registering from the program's form stores the session token on the native
side only (the page never holds it), sends the salt, moves the account key to
its password-wrapped form and records the key check; the account is shown in
its settings tab. After a restart with the cloud unreachable the cached
profile still shows it. Signing out ends the session on both sides; the
known record versions stay, as the merge base a sign-in to the same account
goes on from."""
import sys

import shell_e2e as h

sys.path.insert(0, str(h.ROOT / "e2e" / "cloud"))
import fake_cloud as fc  # noqa: E402

EMAIL = "an.e2e@example.com"
PASSWORD = "Mat-khau-9x"


def profile_email(d):
    return d.run("const e = document.querySelector('[data-testid=\"profile-email\"]'); return e ? e.textContent : ''")


def open_profile(d):
    d.run("location.hash = '#/settings?tab=profile'")
    h.wait_for(lambda: profile_email(d) == EMAIL, "the account in the profile tab", 30)


def known_versions(d):
    rows = h.plugin_query(d, "com.zelk.sync", "SELECT COUNT(*) AS n FROM sync_versions")
    return rows[0]["n"] if rows else 0


def case_account_register_restart_offline_and_sign_out(ctx):
    fc.with_cloud(ctx, run_case)


def run_case(ctx, env, cloud):
    with h.Run(env, ctx["port"], ctx["binary"]) as d:
        fc.register(h, d, "An", EMAIL, PASSWORD)
        # The first run may find features still starting; the engine tries again, so the sync time shows unasked.
        h.wait_for(lambda: d.run("return document.querySelector('[data-testid=\"sync-indicator\"]')?.dataset.state")
                   == "syncIndicator.syncedAt", "the new account's first sync time", 60)
        open_profile(d)
        st = cloud.state()
        account = st["accounts"][0]
        assert account["email"] == EMAIL and account["crypto_salt"], account
        assert account["e2ee_version"] == 2 and account["e2ee_wrapped_dek"] and account["e2ee_key_check"], account
        puts = [r for r in st["log"] if r["method"] == "PUT" and r["path"] == "/auth/e2ee"]
        assert puts and puts[0]["body"].get("key_check") == account["e2ee_key_check"], puts
        # The token lives on the native side: nothing of it in the page's storage.
        token = st["tokens"][0]
        page_store = d.run("return JSON.stringify(Object.entries(localStorage)) + document.documentElement.outerHTML")
        assert token not in page_store
        assert h.call(d, "auth_token_load", {}) is True
        # A task, so the sync engine records a known version.
        d.run("location.hash = '#/tasks'")
        h.wait_for(lambda: d.run("return !!document.querySelector('[data-testid=\"tk-quick-add\"]')"), "the tasks view", 60)
        d.run(h.TYPE_QUICK_ADD, "Gọi cho Bình")
        h.wait_for(lambda: known_versions(d) > 0, "the pushed task's version", 60)

    # The cloud is unreachable: the cached profile keeps the account shown.
    cloud.offline(True)
    with h.Run(env, ctx["port"], ctx["binary"]) as d:
        open_profile(d)
        cloud.offline(False)
        h.click(d, 'button[name="signOut"]')
        h.wait_for(lambda: d.run("return location.hash").startswith("#/login"), "the login page after signing out", 30)
        assert h.call(d, "auth_token_load", {}) is False
        logouts = [r for r in cloud.state()["log"] if r["path"] == "/auth/logout"]
        assert logouts, "the server was told"
        assert known_versions(d) > 0, "the known versions kept at sign-out"
        d.run("location.hash = '#/settings?tab=profile'")
        h.wait_for(lambda: d.run("return !!document.querySelector('[data-testid=\"profile-card\"]')") is False,
                   "no account shown after signing out")


RUN_CASES = [case_account_register_restart_offline_and_sign_out]
