"""The TLS benchmark's relay: aiosmtpd on two free loopback ports, throwing the data away.

Usage: relais.py CERT CLE UTILISATEUR

The first port offers STARTTLS and AUTH PLAIN once encrypted; the second speaks plain text
and offers AUTH PLAIN as it is (the benchmark's own plain-text send, on loopback). The
password is CLIENTMAIL_BANC_MOT_DE_PASSE from the environment. Prints "PORT_TLS PORT_CLAIR"
once it listens; stops when standard input closes.
"""

import asyncio
import logging
import os
import ssl
import sys
import warnings

from aiosmtpd.smtp import SMTP, AuthResult

warnings.simplefilter("ignore")
logging.getLogger("mail.log").setLevel(logging.ERROR)


class Poubelle:
    def __init__(self, utilisateur, mot_de_passe):
        self.utilisateur = utilisateur.encode()
        self.mot_de_passe = mot_de_passe.encode()

    def authentifier(self, server, session, envelope, mecanisme, donnees):
        reussi = donnees.login == self.utilisateur and donnees.password == self.mot_de_passe
        return AuthResult(success=reussi, handled=False)

    async def handle_DATA(self, server, session, envelope):
        return "250 2.0.0 Ok"


async def principal():
    certificat, cle, utilisateur = sys.argv[1:4]
    poubelle = Poubelle(utilisateur, os.environ.get("CLIENTMAIL_BANC_MOT_DE_PASSE", ""))
    contexte = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    contexte.load_cert_chain(certificat, cle)
    boucle = asyncio.get_running_loop()

    def relais(tls):
        return SMTP(
            poubelle,
            hostname="banc.test",
            tls_context=contexte if tls else None,
            auth_require_tls=tls,
            auth_exclude_mechanism=["LOGIN"],
            authenticator=poubelle.authentifier,
        )

    chiffre = await boucle.create_server(lambda: relais(True), host="127.0.0.1", port=0)
    clair = await boucle.create_server(lambda: relais(False), host="127.0.0.1", port=0)
    print(chiffre.sockets[0].getsockname()[1], clair.sockets[0].getsockname()[1], flush=True)

    fin = boucle.create_future()

    def entree_lisible():
        if not os.read(sys.stdin.fileno(), 4096) and not fin.done():
            fin.set_result(None)

    boucle.add_reader(sys.stdin.fileno(), entree_lisible)
    await fin


if __name__ == "__main__":
    asyncio.run(principal())
