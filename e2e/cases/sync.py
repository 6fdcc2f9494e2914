"""Sync between the real program and a second device written in Python.

The program registers against the fake cloud (TLS on loopback) and pushes a
task. The second device is an independent implementation in Python with
Debian's python3-argon2 and python3-cryptography: it signs in, unwraps the
account's data key from the password (Argon2id, then AES-GCM), checks it
against the account's key check (HMAC-SHA256), and opens the pushed record.
The server holds no plaintext. The peer's own edit, sealed under the same
key with a newer version, reaches the program's task list by its next poll."""
import datetime
import json
import subprocess
import sys
import time
import uuid

import shell_e2e as h

sys.path.insert(0, str(h.ROOT / "e2e" / "cloud"))
import fake_cloud as fc  # noqa: E402

EMAIL = "binh.e2e@example.com"
PASSWORD = "Mat-khau-dong-bo-7"
TITLE = "Mua vé tàu Huế"
EDITED = "Mua vé tàu Huế, hai người"

# The second device's crypto, run by Debian's own interpreter with its
# python3-argon2 and python3-cryptography: it reads a request on stdin and
# answers the data key's work on stdout.
PEER = r"""
import base64, hashlib, hmac, json, os, sys
from argon2.low_level import Type, hash_secret_raw
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

req = json.load(sys.stdin)
user, password = req["user"], req["password"]
# Argon2id (t=3, 64 MiB, one lane) of the password under the account's salt
# unwraps the AES-GCM-sealed data key (nonce first).
kek = hash_secret_raw(password.encode(), base64.b64decode(user["e2ee_kdf_salt"]), time_cost=3,
                      memory_cost=65536, parallelism=1, hash_len=32, type=Type.ID)
wrapped = base64.b64decode(user["e2ee_wrapped_dek"])
key = AESGCM(kek).decrypt(wrapped[:12], wrapped[12:], None)
check = hmac.new(key, b"zelk-e2ee-key-check-v1", hashlib.sha256).hexdigest()
out = {"keyBytes": len(key), "checkMatches": check == user["e2ee_key_check"]}
if "open" in req:
    raw = base64.b64decode(req["open"])
    out["opened"] = json.loads(AESGCM(key).decrypt(raw[:12], raw[12:], None).decode("utf-8"))
if "seal" in req:
    nonce = os.urandom(12)
    plain = json.dumps(req["seal"], ensure_ascii=False).encode()
    out["sealed"] = base64.b64encode(nonce + AESGCM(key).encrypt(nonce, plain, None)).decode()
print(json.dumps(out, ensure_ascii=False))
"""


def peer(**request):
    done = subprocess.run(["/usr/bin/python3", "-c", PEER], input=json.dumps(request), capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


def task_titles(d):
    return d.run("return [...document.querySelectorAll('.tk-row__title')].map(e => e.textContent)")


def case_sync_with_an_independent_python_peer(ctx):
    # A home of its own: the rows earlier cases leave in the shared one would all go up first.
    fc.with_cloud(h.own_home(ctx, "python-peer"), run_case)


def run_case(ctx, env, cloud):
    with h.Run(env, ctx["port"], ctx["binary"]) as d:
        fc.register(h, d, "Bình", EMAIL, PASSWORD)
        d.run("location.hash = '#/tasks'")
        h.wait_for(lambda: d.run("return !!document.querySelector('[data-testid=\"tk-quick-add\"]')"), "the tasks view", 60)
        d.run(h.TYPE_QUICK_ADD, TITLE)
        h.wait_for(lambda: TITLE in task_titles(d), "the new task in the list")

        # Every task on this device goes up (an earlier case may have left some in the
        # data folder): wait for as many records as the list shows.
        def pushed():
            return [r for rs in cloud.state()["records"].values() for r in rs if r["entity_type"] == "tasks"]
        h.wait_for(lambda: len(pushed()) >= len(task_titles(d)), "the tasks at the server", 60)
        everything = json.dumps(cloud.state()["records"], ensure_ascii=False)
        assert TITLE not in everything and "Huế" not in everything, "plaintext at the server"

        # The program's poll keeps its first generation answer as the starting point; a change
        # made before that answer would count as already seen, so the peer writes only after it.
        h.wait_for(lambda: any(r["path"] == "/sync/gen" for r in cloud.state()["log"]), "the program's first generation poll", 60)

        # The second device signs in and opens the record with its own code.
        status, answer = cloud.api("POST", "/auth/login", {"email": EMAIL, "password": PASSWORD, "device_name": "peer"})
        assert status == 200, answer
        user, token = answer["user"], answer["token"]
        stored = row = None
        for rec in pushed():
            opened = peer(user=user, password=PASSWORD, open=rec["payload"])
            assert opened["keyBytes"] == 32 and opened["checkMatches"], opened
            if opened["opened"]["title"] == TITLE:
                stored, row = rec, opened["opened"]
                break
        assert row is not None, "the new task among the records the peer opened"

        # Its edit, one version newer, goes up sealed under the same key.
        row["title"] = EDITED
        row["updated_at"] = datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="milliseconds").replace("+00:00", "Z")
        now_ms = int(datetime.datetime.now().timestamp() * 1000)
        record = {"id": str(uuid.uuid4()), "entity_type": "tasks", "entity_id": stored["entity_id"],
                  "payload": peer(user=user, password=PASSWORD, seal=row)["sealed"], "revision": now_ms, "deleted_at": None, "updated_at": now_ms,
                  "ver": stored["ver"] + 1, "ver_device": "python-peer"}
        status, answer = cloud.api("POST", "/sync/push", {"records": [record]}, token=token)
        assert status == 200 and answer["results"][0]["status"] == "ok", answer
        # The program's generation poll (every 12 s) notices it and pulls.
        h.wait_for(lambda: EDITED in task_titles(d), "the peer's edit in the program", 90)


OFFLINE_TITLE = "Gọi thợ sửa điện"


def case_change_made_while_the_cloud_is_away_goes_up_soon_after_it_returns(ctx):
    fc.with_cloud(ctx, run_reconnect)


def run_reconnect(ctx, env, cloud):
    """The desktop window never reports being offline: the engine learns of it from its failed
    requests, tries again with growing waits (at most the 12 s poll interval) and goes as soon as
    the cloud answers again, not at the five-minute forced poll."""
    with h.Run(env, ctx["port"], ctx["binary"]) as d:
        fc.register(h, d, "Bình", EMAIL, PASSWORD)
        d.run("location.hash = '#/tasks'")
        h.wait_for(lambda: d.run("return !!document.querySelector('[data-testid=\"tk-quick-add\"]')"), "the tasks view", 60)

        def titles_at_cloud():
            return len([r for rs in cloud.state()["records"].values() for r in rs if r["entity_type"] == "tasks"])

        h.wait_for(lambda: any(r["path"] == "/sync/gen" for r in cloud.state()["log"]), "the program's first generation poll", 60)
        before = titles_at_cloud()
        cloud.offline(True)
        d.run(h.TYPE_QUICK_ADD, OFFLINE_TITLE)
        h.wait_for(lambda: OFFLINE_TITLE in task_titles(d), "the new task in the list")
        # Its debounced run (3 s) fails on the closed connection, and so do the first tries again.
        time.sleep(10)
        assert titles_at_cloud() == before, "nothing reaches a cloud that is away"
        cloud.offline(False)
        h.wait_for(lambda: titles_at_cloud() > before, "the task at the cloud within a poll interval of its return", 30)


RUN_CASES = [case_sync_with_an_independent_python_peer, case_change_made_while_the_cloud_is_away_goes_up_soon_after_it_returns]
