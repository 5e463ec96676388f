#!/usr/bin/python3
"""SMTP server on 127.0.0.1 for the client tests.

Prints its port on the first line of standard output once it listens, then serves
until killed. Each accepted message is written to OUTDIR/msg-N.eml (the content as
received, dot-stuffing removed), OUTDIR/msg-N.txt (its text parts, decoded) and
OUTDIR/msg-N.json (envelope, TLS, authentication).
MAIL commands are counted in OUTDIR/commands.log. With --raw-greeting or
--raw-ehlo-reply it is a scripted server that writes everything it receives to
OUTDIR/raw.log. With --silent it accepts connections and never answers (a
stalled server).
The server declares SIZE (RFC 1870) with --size N (default aiosmtpd's 33554432);
--no-size-limit takes messages of any size and declares no SIZE. With --attachments
each message's attachments are also written, decoded, to OUTDIR/msg-N.attachment.
The .json also holds the Subject, From and To headers as a mail reader decodes them.
"""
import argparse
import asyncio
import base64
import hashlib
import hmac
import email
import email.policy
import json
import os
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def parse_args():
    p = argparse.ArgumentParser()
    p.add_argument("--outdir", required=True)
    p.add_argument("--tls", choices=["none", "starttls", "implicit"], default="none")
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--mechs", default="LOGIN PLAIN CRAM-MD5 DIGEST-MD5")
    p.add_argument("--auth-line", help="replaces the AUTH line of the EHLO reply")
    p.add_argument("--no-auth", action="store_true")
    p.add_argument("--user", default="alice")
    p.add_argument("--password", default="s3cret")
    p.add_argument("--realm", default="test.realm")
    p.add_argument("--raw-greeting")
    p.add_argument("--raw-ehlo-reply")
    p.add_argument("--silent", action="store_true")
    p.add_argument("--size", type=int, default=33554432)
    p.add_argument("--no-size-limit", action="store_true")
    p.add_argument("--attachments", action="store_true")
    p.add_argument("--starttls-inject",
                   help="lines sent in the clear right behind the 220 to STARTTLS, in the same write")
    p.add_argument("--rcpt-reply", default="250 OK",
                   help="the reply to every RCPT TO (the recipient is taken whatever it says)")
    p.add_argument("--data-end-delay", type=float, default=0,
                   help="seconds to wait before answering the end of a message")
    return p.parse_args()


ARGS = parse_args()
ALL_MECHS = ["LOGIN", "PLAIN", "CRAM-MD5", "DIGEST-MD5"]


def parse_digest(text):
    out = {}
    i = 0
    while i < len(text):
        eq = text.find("=", i)
        if eq < 0:
            break
        key = text[i:eq].strip()
        if eq + 1 < len(text) and text[eq + 1] == '"':
            end = text.find('"', eq + 2)
            out[key] = text[eq + 2:end]
            i = end + 2
        else:
            end = text.find(",", eq + 1)
            end = len(text) if end < 0 else end
            out[key] = text[eq + 1:end]
            i = end + 1
    return out


class Handler:
    def __init__(self):
        self.count = 0

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        out = []
        for line in responses:
            if line.startswith("250-AUTH"):
                if ARGS.no_auth:
                    continue
                if ARGS.auth_line:
                    line = "250-" + ARGS.auth_line
            out.append(line)
        return out

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        with open(os.path.join(ARGS.outdir, "commands.log"), "a") as f:
            f.write("MAIL\n")
        envelope.mail_from = address
        envelope.mail_options.extend(mail_options)
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        envelope.rcpt_tos.append(address)
        envelope.rcpt_options.extend(rcpt_options)
        return ARGS.rcpt_reply

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(ARGS.outdir, "msg-%d" % self.count)
        with open(base + ".eml", "wb") as f:
            f.write(envelope.original_content)
        # The text parts as a mail reader shows them, transfer encodings undone.
        text = ""
        parsed = email.message_from_bytes(envelope.original_content, policy=email.policy.default)
        for part in parsed.walk():
            if part.get_content_maintype() == "text" and not part.is_attachment():
                text += part.get_content()
        with open(base + ".txt", "w", encoding="utf-8", newline="") as f:
            f.write(text)
        if ARGS.attachments:
            with open(base + ".attachment", "wb") as f:
                for part in parsed.walk():
                    if part.is_attachment():
                        f.write(part.get_payload(decode=True))
        meta = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "tls": session.ssl is not None or server.transport.get_extra_info("ssl_object") is not None,
            "authenticated": bool(session.authenticated),
            "mechanism": getattr(session, "mechanism", ""),
            "mail_options": envelope.mail_options,
            "size": len(envelope.original_content),
            "subject": str(parsed.get("subject", "")),
            "from": str(parsed.get("from", "")),
            "to": str(parsed.get("to", "")),
        }
        # Readers take a message once its .json exists: it appears whole, by rename.
        with open(base + ".json.tmp", "w", encoding="utf-8") as f:
            json.dump(meta, f, ensure_ascii=False)
        os.replace(base + ".json.tmp", base + ".json")
        if ARGS.data_end_delay:
            await asyncio.sleep(ARGS.data_end_delay)
        return "250 OK message %d" % self.count

    async def auth_CRAM__MD5(self, server, args):
        challenge = b"<1896.697170952@test.invalid>"
        answer = await server.challenge_auth(challenge)
        if not isinstance(answer, bytes) or b" " not in answer:
            return AuthResult(success=False, handled=False)
        user, digest = answer.split(b" ", 1)
        good = hmac.new(ARGS.password.encode(), challenge, hashlib.md5).hexdigest().encode()
        ok = user == ARGS.user.encode() and hmac.compare_digest(digest, good)
        server.session.mechanism = "CRAM-MD5"
        return AuthResult(success=ok, handled=False, auth_data=LoginPassword(user, b""))

    async def auth_DIGEST__MD5(self, server, args):
        nonce = "OA6MG9tEQGm2hh"
        challenge = 'realm="%s",nonce="%s",qop="auth",charset=utf-8,algorithm=md5-sess' % (ARGS.realm, nonce)
        answer = await server.challenge_auth(challenge)
        if not isinstance(answer, bytes):
            return AuthResult(success=False, handled=False)
        d = parse_digest(answer.decode())
        user = d.get("username", "")
        peer_ok = d.get("digest-uri") == "smtp/127.0.0.1"
        a1 = hashlib.md5(("%s:%s:%s" % (user, d.get("realm", ""), ARGS.password)).encode()).digest()
        ha1 = hashlib.md5(a1 + (":%s:%s" % (d.get("nonce"), d.get("cnonce"))).encode()).hexdigest()

        def response(a2):
            ha2 = hashlib.md5(a2.encode()).hexdigest()
            return hashlib.md5(("%s:%s:%s:%s:%s:%s" % (ha1, d.get("nonce"), d.get("nc"), d.get("cnonce"),
                                                         d.get("qop"), ha2)).encode()).hexdigest()

        ok = (user == ARGS.user and d.get("nonce") == nonce and peer_ok and len(d.get("cnonce", "")) >= 16
              and d.get("response") == response("AUTHENTICATE:" + d.get("digest-uri", "")))
        if not ok:
            return AuthResult(success=False, handled=False)
        server.session.mechanism = "DIGEST-MD5"
        final = await server.challenge_auth("rspauth=" + response(":" + d["digest-uri"]))
        if final != b"":
            return AuthResult(success=False, handled=False)
        return AuthResult(success=True, auth_data=LoginPassword(user.encode(), b""))


class InjectingSMTP(SMTP):
    """Sends --starttls-inject behind its STARTTLS go-ahead, as an attacker on the path would."""

    async def push(self, status):
        if ARGS.starttls_inject and status == "220 Ready to start TLS":
            status += "\r\n" + ARGS.starttls_inject
        await super().push(status)


def authenticator(server, session, envelope, mechanism, auth_data):
    session.mechanism = mechanism
    ok = (isinstance(auth_data, LoginPassword) and auth_data.login == ARGS.user.encode()
          and auth_data.password == ARGS.password.encode())
    return AuthResult(success=ok, handled=False, auth_data=auth_data)


def tls_context():
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(ARGS.cert, ARGS.key)
    return ctx


async def raw_session(reader, writer):
    log = open(os.path.join(ARGS.outdir, "raw.log"), "ab")
    if ARGS.raw_greeting:
        writer.write(ARGS.raw_greeting.encode() + b"\r\n")
    else:
        writer.write(b"220 scripted ESMTP\r\n")
        await writer.drain()
        line = await reader.readline()
        log.write(line)
        writer.write(ARGS.raw_ehlo_reply.encode() + b"\r\n")
    await writer.drain()
    while True:
        data = await reader.read(4096)
        if not data:
            break
        log.write(data)
        log.flush()
    log.close()
    writer.close()
    print("done", flush=True)


async def silent_session(reader, writer):
    with open(os.path.join(ARGS.outdir, "commands.log"), "a") as f:
        f.write("CONNECT\n")
    while await reader.read(4096):
        pass
    writer.close()


async def main():
    loop = asyncio.get_running_loop()
    if ARGS.silent:
        server = await asyncio.start_server(silent_session, "127.0.0.1", 0)
    elif ARGS.raw_greeting or ARGS.raw_ehlo_reply:
        server = await asyncio.start_server(raw_session, "127.0.0.1", 0)
    else:
        handler = Handler()
        wanted = set(ARGS.mechs.split())
        excluded = [m for m in ALL_MECHS if m not in wanted]
        starttls_ctx = tls_context() if ARGS.tls == "starttls" else None

        def factory():
            return InjectingSMTP(handler, hostname="mx.test.invalid", tls_context=starttls_ctx,
                                 auth_require_tls=False, auth_exclude_mechanism=excluded,
                                 authenticator=authenticator, decode_data=False,
                                 data_size_limit=None if ARGS.no_size_limit else ARGS.size)

        server = await loop.create_server(factory, "127.0.0.1", 0,
                                          ssl=tls_context() if ARGS.tls == "implicit" else None)
    print(server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
