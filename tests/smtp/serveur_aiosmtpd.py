"""A real SMTP server for the tests: aiosmtpd on a free loopback port.

Usage: serveur_aiosmtpd.py DOSSIER [--sans-8bitmime] [--smtputf8]

Prints the port on the first line of standard output once it listens. Each message is
parsed with the email package (default policy) and stored in DOSSIER as N.<champ> files:
raw (the bytes received), to, subject, body, date, message_id, mail_from, rcpt_tos,
mail_options, defects. Stops when standard input closes, so it never outlives the test.
"""

import argparse
import asyncio
import email
import email.policy
import os
import sys

from aiosmtpd.smtp import SMTP


class Stockage:
    def __init__(self, dossier, sans_8bitmime):
        self.dossier = dossier
        self.sans_8bitmime = sans_8bitmime
        self.numero = 0

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        if self.sans_8bitmime:
            responses = [r for r in responses if r != "250-8BITMIME"]
        return responses

    async def handle_DATA(self, server, session, envelope):
        self.numero += 1
        brut = envelope.original_content
        message = email.message_from_bytes(brut, policy=email.policy.default)
        corps = message.get_body(preferencelist=("plain",))
        champs = {
            "raw": brut,
            "to": str(message.get("To", "")),
            "subject": str(message.get("Subject", "")),
            # The parser keeps the wire's CR LF line ends; the text typed had LF.
            "body": corps.get_content().replace("\r\n", "\n") if corps is not None else "",
            "date": str(message.get("Date", "")),
            "message_id": str(message.get("Message-ID", "")),
            "mail_from": envelope.mail_from,
            "rcpt_tos": "\n".join(envelope.rcpt_tos),
            "mail_options": " ".join(envelope.mail_options),
            "defects": "\n".join(repr(d) for d in message.defects)
            + "".join(repr(d) for p in message.walk() for d in p.defects if p is not message),
        }
        for nom, valeur in champs.items():
            donnees = valeur if isinstance(valeur, bytes) else valeur.encode("utf-8", "surrogateescape")
            chemin = os.path.join(self.dossier, f"{self.numero}.{nom}")
            with open(chemin + ".tmp", "wb") as f:
                f.write(donnees)
            os.replace(chemin + ".tmp", chemin)
        return "250 2.0.0 Message accepted"


async def principal():
    arguments = argparse.ArgumentParser()
    arguments.add_argument("dossier")
    arguments.add_argument("--sans-8bitmime", action="store_true")
    arguments.add_argument("--smtputf8", action="store_true")
    options = arguments.parse_args()

    boucle = asyncio.get_running_loop()
    stockage = Stockage(options.dossier, options.sans_8bitmime)
    serveur = await boucle.create_server(
        lambda: SMTP(stockage, enable_SMTPUTF8=options.smtputf8, hostname="aiosmtpd.test"),
        host="127.0.0.1",
        port=0,
    )
    print(serveur.sockets[0].getsockname()[1], flush=True)

    fin = boucle.create_future()

    def entree_lisible():
        if not os.read(sys.stdin.fileno(), 4096) and not fin.done():
            fin.set_result(None)

    boucle.add_reader(sys.stdin.fileno(), entree_lisible)
    await fin
    serveur.close()


if __name__ == "__main__":
    asyncio.run(principal())
