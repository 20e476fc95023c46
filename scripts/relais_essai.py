"""The trial relay that scripts/run starts when no relay has been chosen.

Usage: /usr/bin/python3 relais_essai.py --annonce FICHIER DOSSIER

An SMTP server (aiosmtpd) on a free loopback port, chosen by the system: the port number is
written to FICHIER (whole, by a rename) once it listens. Every message accepted is stored in
DOSSIER exactly as received, as <date>-<n>.eml; nothing is passed on. It offers 8BITMIME and
SMTPUTF8, no AUTH. It stops on SIGTERM or SIGHUP (and Ctrl-C, unless ignored), and by itself
as soon as the process that started it is gone, so it never outlives scripts/run.
"""

import argparse
import asyncio
import logging
import os
import signal
import sys
import time

from aiosmtpd.smtp import SMTP


def dire(texte):
    print(f"Relais d'essai : {texte}", file=sys.stderr, flush=True)


class Stockage:
    def __init__(self, dossier):
        self.dossier = dossier
        self.numero = 0

    def enregistrer(self, contenu):
        """Writes the message under a name no other message has; returns its path."""
        date = time.strftime("%Y%m%d-%H%M%S")
        temporaire = os.path.join(self.dossier, f".{os.getpid()}-{self.numero + 1}.tmp")
        fd = os.open(temporaire, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        try:
            with os.fdopen(fd, "wb") as f:
                f.write(contenu)
            # A link fails rather than replace a message already there (another run, same
            # second): the next number is tried.
            while True:
                self.numero += 1
                chemin = os.path.join(self.dossier, f"{date}-{self.numero}.eml")
                try:
                    os.link(temporaire, chemin)
                    return chemin
                except FileExistsError:
                    continue
        finally:
            try:
                os.unlink(temporaire)
            except FileNotFoundError:
                pass

    async def handle_DATA(self, server, session, envelope):
        try:
            chemin = self.enregistrer(envelope.original_content)
        except OSError as erreur:
            dire(f"impossible d'enregistrer un message dans {self.dossier} ({erreur.strerror})")
            return "451 4.3.0 Message not stored by the trial relay"
        dire(f"message enregistré dans {chemin}")
        return "250 2.0.0 Message stored by the trial relay"


def annoncer(fichier, port):
    temporaire = fichier + ".tmp"
    with open(temporaire, "w") as f:
        f.write(f"{port}\n")
    os.replace(temporaire, fichier)


async def principal(options):
    boucle = asyncio.get_running_loop()
    stockage = Stockage(options.dossier)
    serveur = await boucle.create_server(
        lambda: SMTP(
            stockage,
            enable_SMTPUTF8=True,
            decode_data=False,
            hostname="relais-essai.localhost",
            ident="clientmail trial relay",
        ),
        host="127.0.0.1",
        port=0,
    )
    annoncer(options.annonce, serveur.sockets[0].getsockname()[1])

    fin = boucle.create_future()

    def arreter():
        if not fin.done():
            fin.set_result(None)

    for signal_arret in (signal.SIGTERM, signal.SIGHUP):
        boucle.add_signal_handler(signal_arret, arreter)
    # Started in the background by scripts/run, Ctrl-C is ignored here: the script stops us
    # once the program has ended, not before. Run by hand, Ctrl-C stops us.
    if signal.getsignal(signal.SIGINT) is not signal.SIG_IGN:
        boucle.add_signal_handler(signal.SIGINT, arreter)

    # A parent that died without stopping us (SIGKILL) leaves us to another: stop as well.
    parent = os.getppid()

    def surveiller():
        if os.getppid() != parent:
            arreter()
        else:
            boucle.call_later(0.5, surveiller)

    surveiller()
    await fin
    serveur.close()
    await serveur.wait_closed()


def main():
    arguments = argparse.ArgumentParser()
    arguments.add_argument("--annonce", required=True)
    arguments.add_argument("dossier")
    options = arguments.parse_args()
    # aiosmtpd's own log would tell of sessions on the terminal; what matters is said in French.
    logging.getLogger("mail.log").addHandler(logging.NullHandler())
    logging.getLogger("mail.log").propagate = False
    os.makedirs(options.dossier, mode=0o700, exist_ok=True)
    asyncio.run(principal(options))


if __name__ == "__main__":
    main()
