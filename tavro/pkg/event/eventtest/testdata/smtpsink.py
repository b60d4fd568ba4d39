# A loopback SMTP server for tests: listens on 127.0.0.1 at a free port, prints the port, and writes
# each message it receives as N.json into the folder named by its argument, as a mail reader sees it.
import asyncio
import base64
import email
import json
import os
import sys
from email import policy

from aiosmtpd.smtp import SMTP

folder = sys.argv[1]
count = 0


class Handler:
    async def handle_DATA(self, server, session, envelope):
        global count
        msg = email.message_from_bytes(envelope.content, policy=policy.default)
        out = {
            "from": envelope.mail_from,
            "to": list(envelope.rcpt_tos),
            "headers": {k.lower(): str(v) for k, v in msg.items()},
            "body": "",
            "bodyType": "",
            "attachments": [],
        }
        for part in msg.walk():
            if part.is_multipart():
                continue
            name = part.get_filename()
            if name:
                out["attachments"].append({
                    "name": name,
                    "type": part.get_content_type(),
                    "content": base64.b64encode(part.get_payload(decode=True) or b"").decode(),
                })
            elif not out["bodyType"]:
                out["body"] = part.get_content()
                out["bodyType"] = part.get_content_type()
        count += 1
        path = os.path.join(folder, "%d.json" % count)
        with open(path + ".tmp", "w") as f:
            json.dump(out, f)
        os.replace(path + ".tmp", path)
        return "250 OK"


loop = asyncio.new_event_loop()
asyncio.set_event_loop(loop)
server = loop.run_until_complete(loop.create_server(lambda: SMTP(Handler()), "127.0.0.1", 0))
print(server.sockets[0].getsockname()[1], flush=True)
loop.run_forever()
