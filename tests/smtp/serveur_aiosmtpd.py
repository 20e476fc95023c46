"""A real SMTP server for the tests: aiosmtpd on a free loopback port.

Usage: serveur_aiosmtpd.py DOSSIER [--sans-8bitmime] [--smtputf8]
           [--starttls CERT CLE | --tls CERT CLE] [--refuser-starttls] [--injection]
           [--tls-max-1.1] [--auth MECA,...] [--utilisateur NOM] [--exiger-auth]
           [--auth-en-clair] [--iterations N]

Prints the port on the first line of standard output once it listens. Each message is
parsed with the email package (default policy) and stored in DOSSIER as N.<champ> files:
raw (the bytes received), to, subject, body, date, message_id, mail_from, rcpt_tos,
mail_options, defects, tls (the TLS version, empty in plain text), auth (the mechanism and
login of the session, empty without AUTH). Stops when standard input closes, so it never
outlives the test.

TLS: --starttls offers STARTTLS with that certificate, --tls speaks TLS from the first byte;
--refuser-starttls answers 454 to STARTTLS, --injection sends a reply of its own along with
the go-ahead "220"; --tls-max-1.1 allows nothing newer than TLS 1.1.
AUTH: --auth lists the mechanisms offered (PLAIN, LOGIN, SCRAM-SHA-256, SCRAM-SHA-1, and
CRAM-MD5, offered but always refused); the password of --utilisateur comes from the
environment variable CLIENTMAIL_TEST_MOT_DE_PASSE and is never printed. SCRAM is checked by
GNU SASL's own server, `gsasl --server`, which this relay only passes the exchange to.
--exiger-auth refuses mail without AUTH (530), --auth-en-clair allows AUTH without TLS.
--iterations sets SCRAM's rounds of key derivation (gsasl's default otherwise).
"""

import argparse
import asyncio
import base64
import email
import email.policy
import logging
import os
import ssl
import sys
import warnings

from aiosmtpd.smtp import SMTP, AuthResult, MISSING

# aiosmtpd warns about its own deprecated attributes: not the tests' business.
warnings.simplefilter("ignore")
logging.getLogger("mail.log").setLevel(logging.ERROR)

MECANISMES = ("PLAIN", "LOGIN", "SCRAM-SHA-256", "SCRAM-SHA-1", "CRAM-MD5")


class Relais(SMTP):
    def __init__(self, *args, refuser_starttls=False, injection=False, **kwargs):
        super().__init__(*args, **kwargs)
        self.refuser_starttls = refuser_starttls
        self.injection = injection

    async def smtp_STARTTLS(self, arg):
        if self.refuser_starttls:
            await self.push("454 4.7.0 TLS non disponible pour le moment")
            return
        if self.injection:
            # The go-ahead and a forged reply in one write, as a man in the middle would.
            normal = self.push

            async def avec_injection(statut):
                self.push = normal
                await normal(statut + "\r\n250 2.0.0 injecte")

            self.push = avec_injection
        await super().smtp_STARTTLS(arg)


class Stockage:
    def __init__(self, dossier, sans_8bitmime, utilisateur, mot_de_passe, iterations=None):
        self.dossier = dossier
        self.sans_8bitmime = sans_8bitmime
        self.utilisateur = utilisateur
        self.mot_de_passe = mot_de_passe
        self.iterations = iterations
        self.numero = 0

    def authentifier(self, server, session, envelope, mecanisme, donnees):
        reussi = (
            self.utilisateur is not None
            and donnees.login == self.utilisateur.encode()
            and donnees.password == self.mot_de_passe.encode()
        )
        if reussi:
            session.connexion_clientmail = f"{mecanisme} {self.utilisateur}"
        return AuthResult(success=reussi, handled=False)  # a failure answers 535

    async def scram(self, server, args, mecanisme):
        if len(args) > 1:
            premier = args[1].encode()
        else:
            reponse = await server.challenge_auth("")
            if reponse is MISSING:
                return AuthResult(success=False, handled=True)
            premier = base64.b64encode(reponse)
        # "n,,n=NOM,r=...": the login is checked here, the proof by gsasl.
        attributs = base64.b64decode(premier).split(b",")
        if self.utilisateur is None or b"n=" + self.utilisateur.encode() not in attributs:
            return AuthResult(success=False, handled=False)
        gsasl = await asyncio.create_subprocess_exec(
            "gsasl", "--server", "--quiet", "--no-cb", "--mechanism", mecanisme,
            "--authentication-id", self.utilisateur, "--password", self.mot_de_passe,
            *([f"--iteration-count={self.iterations}"] if self.iterations else []),
            stdin=asyncio.subprocess.PIPE, stdout=asyncio.subprocess.PIPE,
            stderr=asyncio.subprocess.DEVNULL)
        try:
            await gsasl.stdout.readline()  # the mechanism's name
            await gsasl.stdout.readline()  # its empty first challenge
            a_transmettre = premier
            while True:
                gsasl.stdin.write(a_transmettre + b"\n")
                await gsasl.stdin.drain()
                defi = (await asyncio.wait_for(gsasl.stdout.readline(), 20)).strip()
                if not defi:
                    return AuthResult(success=False, handled=False)  # gsasl refused the proof
                reponse = await server.challenge_auth(defi, encode_to_b64=False)
                if reponse is MISSING:
                    return AuthResult(success=False, handled=True)
                if base64.b64decode(defi).startswith(b"v="):
                    # gsasl only gives its own proof once the client's was right.
                    server.session.connexion_clientmail = f"{mecanisme} {self.utilisateur}"
                    return AuthResult(success=True)
                a_transmettre = base64.b64encode(reponse)
        finally:
            if gsasl.returncode is None:
                gsasl.kill()
            await gsasl.wait()

    async def auth_SCRAM__SHA__256(self, server, args):
        return await self.scram(server, args, "SCRAM-SHA-256")

    async def auth_SCRAM__SHA__1(self, server, args):
        return await self.scram(server, args, "SCRAM-SHA-1")

    async def auth_CRAM__MD5(self, server, args):
        return AuthResult(success=False, handled=False)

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
            "tls": server.transport.get_extra_info("ssl_object").version()
            if server.transport.get_extra_info("ssl_object") is not None
            else "",
            "auth": getattr(session, "connexion_clientmail", ""),
        }
        for nom, valeur in champs.items():
            donnees = valeur if isinstance(valeur, bytes) else valeur.encode("utf-8", "surrogateescape")
            chemin = os.path.join(self.dossier, f"{self.numero}.{nom}")
            with open(chemin + ".tmp", "wb") as f:
                f.write(donnees)
            os.replace(chemin + ".tmp", chemin)
        return "250 2.0.0 Message accepted"


def contexte_tls(certificat, cle, tls_max_1_1):
    contexte = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    # The tests' own weak certificates have to load; what the client accepts is its business.
    contexte.set_ciphers("DEFAULT:@SECLEVEL=0")
    if tls_max_1_1:
        contexte.minimum_version = ssl.TLSVersion.TLSv1
        contexte.maximum_version = ssl.TLSVersion.TLSv1_1
    contexte.load_cert_chain(certificat, cle)
    return contexte


async def principal():
    arguments = argparse.ArgumentParser()
    arguments.add_argument("dossier")
    arguments.add_argument("--sans-8bitmime", action="store_true")
    arguments.add_argument("--smtputf8", action="store_true")
    arguments.add_argument("--starttls", nargs=2, metavar=("CERT", "CLE"))
    arguments.add_argument("--tls", nargs=2, metavar=("CERT", "CLE"))
    arguments.add_argument("--refuser-starttls", action="store_true")
    arguments.add_argument("--injection", action="store_true")
    arguments.add_argument("--tls-max-1.1", dest="tls_max_1_1", action="store_true")
    arguments.add_argument("--auth", default="PLAIN,LOGIN")
    arguments.add_argument("--utilisateur")
    arguments.add_argument("--exiger-auth", action="store_true")
    arguments.add_argument("--auth-en-clair", action="store_true")
    arguments.add_argument("--iterations", type=int)
    options = arguments.parse_args()

    boucle = asyncio.get_running_loop()
    stockage = Stockage(options.dossier, options.sans_8bitmime, options.utilisateur,
                        os.environ.get("CLIENTMAIL_TEST_MOT_DE_PASSE", ""), options.iterations)
    starttls = contexte_tls(*options.starttls, options.tls_max_1_1) if options.starttls else None
    tls = contexte_tls(*options.tls, options.tls_max_1_1) if options.tls else None
    offerts = [m for m in options.auth.split(",") if m]
    serveur = await boucle.create_server(
        lambda: Relais(
            stockage,
            enable_SMTPUTF8=options.smtputf8,
            hostname="aiosmtpd.test",
            tls_context=starttls,
            # Over TLS from the first byte the whole connection is encrypted.
            auth_require_tls=not (options.auth_en_clair or tls is not None),
            auth_required=options.exiger_auth,
            auth_exclude_mechanism=[m for m in MECANISMES if m not in offerts],
            authenticator=stockage.authentifier,
            refuser_starttls=options.refuser_starttls,
            injection=options.injection,
        ),
        host="127.0.0.1",
        port=0,
        ssl=tls,
    )
    print(serveur.sockets[0].getsockname()[1], flush=True)
    await fin_de_l_entree(boucle)
    serveur.close()


async def fin_de_l_entree(boucle):
    """Returns once standard input is closed: the test that started the server is gone."""
    fin = boucle.create_future()

    def entree_lisible():
        if not os.read(sys.stdin.fileno(), 4096) and not fin.done():
            fin.set_result(None)

    boucle.add_reader(sys.stdin.fileno(), entree_lisible)
    await fin


if __name__ == "__main__":
    asyncio.run(principal())
