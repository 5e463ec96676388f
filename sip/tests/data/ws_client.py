#!/usr/bin/env python3
"""Sends one SIP OPTIONS over WebSocket (RFC 7118) and prints the status line of the answer.
Usage: ws_client.py ws://127.0.0.1:PORT | wss://127.0.0.1:PORT   (exit 0 on a 200)"""
import asyncio
import ssl
import sys

import websockets


async def main(url):
    context = None
    if url.startswith("wss:"):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
    async with websockets.connect(url, subprotocols=["sip"], ssl=context, open_timeout=10) as ws:
        if ws.subprotocol != "sip":
            print("no sip subprotocol")
            return 1
        request = ("OPTIONS sip:peer@127.0.0.1 SIP/2.0\r\n"
                   "Via: SIP/2.0/WS df7jal23ls0d.invalid;branch=z9hG4bKws1;rport\r\n"
                   "From: <sip:ws@example.com>;tag=w1\r\n"
                   "To: <sip:peer@127.0.0.1>\r\n"
                   "Call-ID: ws-options-1\r\n"
                   "CSeq: 1 OPTIONS\r\n"
                   "Max-Forwards: 70\r\n"
                   "Content-Length: 0\r\n\r\n")
        await ws.send(request)
        answer = await asyncio.wait_for(ws.recv(), 10)
        status = answer.split("\r\n", 1)[0]
        print(status)
        return 0 if status.startswith("SIP/2.0 200") else 1


sys.exit(asyncio.run(main(sys.argv[1])))
