"""A real SMTP server for the mail tests (aiosmtpd), on loopback.

usage: smtp_server.py CERT_DIR OUT_DIR MODE
MODE: starttls  (STARTTLS required, AUTH PLAIN and LOGIN after it)
      implicit  (TLS from the first byte, AUTH PLAIN and LOGIN)
      login     (STARTTLS required, AUTH LOGIN only)
      noauth    (STARTTLS, no AUTH offered)
      notls     (no STARTTLS offered)
      busy      (as starttls; every recipient answered 450)
      reject    (as starttls; the message answered 554)
Accepts the login "mailer" with the password "mật khẩu s3cret". Each received
message is parsed with Python's email package (policy.default) and written to
OUT_DIR/N.json: the envelope, the decoded headers, the body, the mechanism.
Prints the port when ready."""
import json
import os
import socket
import ssl
import sys
import threading
from email import message_from_bytes, policy

sys.path.insert(0, os.path.dirname(__file__))
from tlsutil import make_certs  # noqa: E402

from aiosmtpd.controller import Controller  # noqa: E402
from aiosmtpd.smtp import AuthResult, LoginPassword  # noqa: E402

USER, PASSWORD = b"mailer", "mật khẩu s3cret".encode()


class Handler:
    def __init__(self, out, mode):
        self.out, self.mode, self.count, self.mechanism = out, mode, 0, None

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        if self.mode == "noauth":
            responses = [r for r in responses if not r[4:].upper().startswith("AUTH")]
        return responses

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if self.mode == "busy":
            return "450 4.2.1 Mailbox busy, try later"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if self.mode == "reject":
            return "554 5.7.1 Message refused by policy"
        msg = message_from_bytes(envelope.original_content or envelope.content, policy=policy.default)
        body = msg.get_body(("html", "plain"))
        record = {
            "mail_from": envelope.mail_from, "rcpt_tos": envelope.rcpt_tos,
            "from": str(msg["From"]), "to": str(msg["To"]), "subject": str(msg["Subject"]),
            "to_addresses": [a.addr_spec for a in msg["To"].addresses],
            "to_names": [a.display_name for a in msg["To"].addresses],
            "from_name": msg["From"].addresses[0].display_name,
            "content_type": msg.get_content_type(), "charset": msg.get_content_charset(),
            "has_date": msg["Date"] is not None, "has_message_id": msg["Message-ID"] is not None,
            "mime_version": str(msg["MIME-Version"]), "cte": str(msg["Content-Transfer-Encoding"]),
            "body": body.get_content() if body is not None else None,
            "mechanism": session.auth_data and getattr(server, "_zelk_mechanism", None),
            "login": getattr(server, "_zelk_login", None),
            "defects": [str(d) for d in msg.defects],
            "helo": session.host_name,
        }
        self.count += 1
        with open(os.path.join(self.out, "%d.json" % self.count), "w") as f:
            json.dump(record, f, ensure_ascii=False)
        return "250 Message accepted"


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = isinstance(auth_data, LoginPassword) and auth_data.login == USER and auth_data.password == PASSWORD
    server._zelk_mechanism = mechanism
    server._zelk_login = auth_data.login.decode("utf-8", "replace") if isinstance(auth_data, LoginPassword) else None
    return AuthResult(success=ok, auth_data=auth_data)


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def main():
    certs, out, mode = sys.argv[1], sys.argv[2], sys.argv[3]
    os.makedirs(out, exist_ok=True)
    ca, cert, key = make_certs(certs)
    tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    tls.load_cert_chain(cert, key)
    port = free_port()
    params = dict(authenticator=authenticator, auth_require_tls=True)
    if mode in ("starttls", "login", "noauth", "busy", "reject"):
        params.update(tls_context=tls, require_starttls=True)
    if mode == "login":
        params["auth_exclude_mechanism"] = ["PLAIN"]
    if mode == "notls":
        params["auth_require_tls"] = False
    kwargs = dict(hostname="127.0.0.1", port=port, **params)
    if mode == "implicit":
        # The socket is TLS from the first byte; the server itself cannot tell.
        kwargs["ssl_context"] = tls
        kwargs["auth_require_tls"] = False
    controller = Controller(Handler(out, mode), ready_timeout=30, **kwargs)
    controller.start()
    print(port, flush=True)
    threading.Event().wait()


if __name__ == "__main__":
    main()
