#!/usr/bin/python3
"""SMTP sink of the report benchmark on 127.0.0.1, without a size limit.

Prints its port once it listens, then serves until killed. Each message's
attachment is written to OUTDIR/attachment-N (decoded), then OUTDIR/done-N
appears: readers wait for that.
"""
import asyncio
import email
import email.policy
import os
import sys

from aiosmtpd.smtp import SMTP

OUTDIR = sys.argv[1]


class Handler:
    count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        parsed = email.message_from_bytes(envelope.original_content, policy=email.policy.default)
        attachments = [part for part in parsed.walk() if part.is_attachment()]
        with open(os.path.join(OUTDIR, "attachment-%d" % self.count), "wb") as f:
            for part in attachments:
                f.write(part.get_payload(decode=True))
        open(os.path.join(OUTDIR, "done-%d" % self.count), "w").close()
        return "250 OK"


async def main():
    loop = asyncio.get_running_loop()
    server = await loop.create_server(
        lambda: SMTP(Handler(), hostname="sink.invalid", decode_data=False, data_size_limit=None),
        "127.0.0.1", 0)
    print(server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await server.serve_forever()


asyncio.run(main())
