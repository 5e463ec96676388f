#!/usr/bin/env python3
"""A WebSocket phone (RFC 7118) for tests. It registers USER with digest and outbound
(RFC 5626: +sip.instance, reg-id, a Contact no one can resolve), prints "registered",
then takes one call that can only reach it over its own connection: answers the INVITE
with 180 and 200 and SDP, takes the ACK, answers the BYE with 200 and exits 0. Anything
else (a refused REGISTER, a missing Require: outbound, a call over another path, a time
out) exits 1.
Usage: ws_phone.py URL USER PASSWORD"""
import asyncio
import hashlib
import re
import ssl
import sys
import uuid

import websockets

HOST = uuid.uuid4().hex[:12] + ".invalid"


def parse(text):
    head, _, body = text.partition("\r\n\r\n")
    lines = head.split("\r\n")
    headers = []
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers.append((name.strip().lower(), value.strip()))
    return lines[0], headers, body


def values(headers, *names):
    return [v for n, v in headers if n in names]


def response(start, headers, status, reason, to_tag=None, extra="", body=""):
    out = ["SIP/2.0 %d %s" % (status, reason)]
    for v in values(headers, "via", "v"):
        out.append("Via: " + v)
    to = values(headers, "to", "t")[0]
    if to_tag and ";tag=" not in to:
        to += ";tag=" + to_tag
    out += ["From: " + values(headers, "from", "f")[0], "To: " + to,
            "Call-ID: " + values(headers, "call-id", "i")[0], "CSeq: " + values(headers, "cseq")[0]]
    text = "\r\n".join(out) + "\r\n" + extra
    return text + "Content-Length: %d\r\n\r\n%s" % (len(body.encode()), body)


def digest(user, password, method, uri, challenge):
    params = dict(re.findall(r'(\w+)="?([^",]*)"?', challenge))
    ha1 = hashlib.md5(("%s:%s:%s" % (user, params["realm"], password)).encode()).hexdigest()
    ha2 = hashlib.md5(("%s:%s" % (method, uri)).encode()).hexdigest()
    cnonce, nc = uuid.uuid4().hex[:16], "00000001"
    answer = hashlib.md5(("%s:%s:%s:%s:auth:%s" % (ha1, params["nonce"], nc, cnonce, ha2)).encode()).hexdigest()
    return ('Digest username="%s", realm="%s", nonce="%s", uri="%s", response="%s", algorithm=MD5, '
            'qop=auth, nc=%s, cnonce="%s"' % (user, params["realm"], params["nonce"], uri, answer, nc, cnonce))


async def main(url, user, password):
    context = None
    if url.startswith("wss:"):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
    transport = "wss" if url.startswith("wss:") else "ws"
    async with websockets.connect(url, subprotocols=["sip"], ssl=context, open_timeout=20) as ws:
        registrar = "sip:127.0.0.1"
        contact = ('<sip:%s@%s;transport=%s;ob>;+sip.instance="<urn:uuid:%s>";reg-id=1'
                   % (user, HOST, transport, uuid.uuid4()))
        authorization = ""
        for cseq in (1, 2):
            await ws.send("REGISTER %s SIP/2.0\r\n"
                          "Via: SIP/2.0/%s %s;branch=z9hG4bK%s\r\n"
                          "From: <sip:%s@127.0.0.1>;tag=ws%s\r\nTo: <sip:%s@127.0.0.1>\r\n"
                          "Call-ID: reg-%s\r\nCSeq: %d REGISTER\r\nMax-Forwards: 70\r\n"
                          "Contact: %s\r\nSupported: outbound, path\r\nExpires: 600\r\n%s"
                          "Content-Length: 0\r\n\r\n"
                          % (registrar, transport.upper(), HOST, uuid.uuid4().hex, user, user, user, user, cseq,
                             contact, authorization))
            start, headers, _ = parse(await asyncio.wait_for(ws.recv(), 20))
            if start.startswith("SIP/2.0 401") and cseq == 1:
                challenge = values(headers, "www-authenticate")[0]
                authorization = "Authorization: " + digest(user, password, "REGISTER", registrar, challenge) + "\r\n"
                continue
            if not start.startswith("SIP/2.0 200") or "outbound" not in ",".join(values(headers, "require")):
                print("register refused: " + start)
                return 1
            break
        print("registered", flush=True)

        while True:
            start, headers, body = parse(await asyncio.wait_for(ws.recv(), 60))
            method = start.split(" ", 1)[0]
            if method == "INVITE":
                if HOST not in start:
                    print("INVITE for another target: " + start)
                    return 1
                await ws.send(response(start, headers, 180, "Ringing", "callee"))
                sdp = ("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                       "m=audio 40002 RTP/AVP 0\r\na=sendrecv\r\n")
                await ws.send(response(start, headers, 200, "OK", "callee",
                                       "Contact: <sip:%s@%s;transport=%s;ob>\r\nContent-Type: application/sdp\r\n"
                                       % (user, HOST, transport), sdp))
            elif method == "ACK":
                print("acked", flush=True)
            elif method == "BYE":
                await ws.send(response(start, headers, 200, "OK"))
                print("ended", flush=True)
                return 0
            elif not start.startswith("SIP/2.0"):
                await ws.send(response(start, headers, 200, "OK"))


sys.exit(asyncio.run(main(*sys.argv[1:4])))
