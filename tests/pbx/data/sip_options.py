#!/usr/bin/env python3
"""Sends one SIP OPTIONS and prints the whole answer.
Usage: sip_options.py udp|tcp|tls|ws|wss HOST PORT   (exit 0 on a 200, 1 on another answer, 2 on none)"""
import asyncio
import socket
import ssl
import sys
import uuid


def request(kind, host, port):
    target = f"[{host}]" if ":" in host else host
    via = {"udp": "UDP", "tcp": "TCP", "tls": "TLS", "ws": "WS", "wss": "WSS"}[kind]
    sent_by = "df7jal23ls0d.invalid" if kind in ("ws", "wss") else target + ":9"
    return (f"OPTIONS sip:{target}:{port} SIP/2.0\r\n"
            f"Via: SIP/2.0/{via} {sent_by};branch=z9hG4bK{uuid.uuid4().hex};rport\r\n"
            f"From: <sip:probe@example.com>;tag={uuid.uuid4().hex[:8]}\r\n"
            f"To: <sip:{target}:{port}>\r\n"
            f"Call-ID: {uuid.uuid4().hex}\r\n"
            "CSeq: 1 OPTIONS\r\n"
            "Max-Forwards: 70\r\n"
            "Accept: application/sdp\r\n"
            "Content-Length: 0\r\n\r\n")


def tls_context():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    return context


def read_stream(sock):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            break
        data += chunk
    return data.decode(errors="replace")


def over_socket(kind, host, port, text):
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    if kind == "udp":
        with socket.socket(family, socket.SOCK_DGRAM) as sock:
            sock.settimeout(10)
            sock.sendto(text.encode(), (host, port))
            return sock.recvfrom(65536)[0].decode(errors="replace")
    sock = socket.create_connection((host, port), timeout=10)
    if kind == "tls":
        sock = tls_context().wrap_socket(sock)
    with sock:
        sock.sendall(text.encode())
        return read_stream(sock)


async def over_websocket(kind, host, port, text):
    import websockets
    target = f"[{host}]" if ":" in host else host
    context = tls_context() if kind == "wss" else None
    async with websockets.connect(f"{kind}://{target}:{port}", subprotocols=["sip"], ssl=context,
                                  open_timeout=10) as ws:
        await ws.send(text)
        return await asyncio.wait_for(ws.recv(), 10)


def main(kind, host, port):
    text = request(kind, host, port)
    try:
        if kind in ("ws", "wss"):
            answer = asyncio.run(over_websocket(kind, host, port, text))
        else:
            answer = over_socket(kind, host, port, text)
    except Exception as error:  # no answer at all
        print(f"no answer: {error}")
        return 2
    print(answer, end="")
    return 0 if answer.startswith("SIP/2.0 200") else 1


sys.exit(main(sys.argv[1], sys.argv[2], int(sys.argv[3])))
