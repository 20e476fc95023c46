"""A relay for the tests that takes only OAuth 2.0 tokens: aiosmtpd offering XOAUTH2 and/or
OAUTHBEARER (RFC 7628) and nothing else, over STARTTLS.

Usage: relais_oauth.py DOSSIER --starttls CERT CLE [--auth XOAUTH2,OAUTHBEARER]
           [--introspection URL CA] [--portee PORTEE]

Prints the port on the first line of standard output once it listens; stops when standard
input closes. Messages are stored in DOSSIER as serveur_aiosmtpd.py stores them (N.auth holds
"MECANISME utilisateur"). A token is good when it is the one in the environment variable
CLIENTMAIL_TEST_JETON, or, with --introspection, when the authorization server of the tests
says it is active (RFC 7662) and for the user named; it must carry PORTEE when given. A
refused token gets the JSON reason as a challenge, then 535, as the big providers do.
DOSSIER/clair holds every byte the relay received before TLS was up. Tokens are never printed.
"""

import argparse
import asyncio
import base64
import json
import os
import ssl
import sys
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "smtp"))
import serveur_aiosmtpd  # noqa: E402
from aiosmtpd.smtp import AuthResult, MISSING  # noqa: E402


class RelaisJeton(serveur_aiosmtpd.Relais):
    """Keeps what arrives before TLS, to show no token crossed in clear."""

    def __init__(self, *args, fichier_clair=None, **kwargs):
        super().__init__(*args, **kwargs)
        self.fichier_clair = fichier_clair

    def data_received(self, data):
        if self.transport is not None and self.transport.get_extra_info("ssl_object") is None:
            with open(self.fichier_clair, "ab") as f:
                f.write(data)
        super().data_received(data)


class StockageJeton(serveur_aiosmtpd.Stockage):
    def __init__(self, dossier, jeton, introspection, portee):
        super().__init__(dossier, False, None, "")
        self.jeton = jeton
        self.introspection = introspection
        self.portee = portee

    def raison(self, utilisateur, jeton):
        """None when the token is good for `utilisateur`, else the provider-style JSON status."""
        if self.introspection is None:
            return None if self.jeton and jeton == self.jeton else "401"
        url, ca = self.introspection
        contexte = ssl.create_default_context(cafile=ca)
        corps = urllib.parse.urlencode({"token": jeton}).encode()
        with urllib.request.urlopen(url, corps, context=contexte, timeout=10) as r:
            etat = json.loads(r.read())
        if not etat.get("active"):
            return "401"
        if etat.get("username") != utilisateur:
            return "400"
        if self.portee and self.portee not in etat.get("scope", "").split():
            return "403"
        return None

    async def verifier(self, server, args, mecanisme, lire):
        if len(args) > 1:
            try:
                donnees = base64.b64decode(args[1], validate=True)
            except ValueError:
                return AuthResult(success=False, handled=False)
        else:
            donnees = await server.challenge_auth("")
            if donnees is MISSING:
                return AuthResult(success=False, handled=True)
        try:
            utilisateur, jeton = lire(donnees.decode())
        except (ValueError, UnicodeDecodeError):
            return AuthResult(success=False, handled=False,
                              message="501 5.5.2 reponse initiale mal formee")
        statut = await asyncio.get_running_loop().run_in_executor(
            None, self.raison, utilisateur, jeton)
        if statut is None:
            server.session.connexion_clientmail = f"{mecanisme} {utilisateur}"
            return AuthResult(success=True)
        erreur = json.dumps({"status": statut, "schemes": "bearer",
                             "scope": self.portee or "https://mail.exemple/"})
        reponse = await server.challenge_auth(erreur)
        if reponse is MISSING:
            return AuthResult(success=False, handled=True)
        attendu = b"\x01" if mecanisme == "OAUTHBEARER" else b""
        if reponse != attendu:
            return AuthResult(success=False, handled=False,
                              message="501 5.5.2 acquittement d'erreur mal forme")
        return AuthResult(success=False, handled=False)

    async def auth_XOAUTH2(self, server, args):
        def lire(texte):
            # user=NOM ^A auth=Bearer JETON ^A ^A
            if not texte.endswith("\x01\x01"):
                raise ValueError
            champs = dict(c.split("=", 1) for c in texte[:-2].split("\x01"))
            if set(champs) != {"user", "auth"} or not champs["auth"].startswith("Bearer "):
                raise ValueError
            return champs["user"], champs["auth"][len("Bearer "):]

        return await self.verifier(server, args, "XOAUTH2", lire)

    async def auth_OAUTHBEARER(self, server, args):
        def lire(texte):
            # n,a=NOM, ^A auth=Bearer JETON ^A ^A (RFC 7628: a gs2 header, then key=value pairs)
            entete, _, reste = texte.partition("\x01")
            morceaux = entete.split(",")
            if len(morceaux) != 3 or morceaux[0] != "n" or not morceaux[1].startswith("a="):
                raise ValueError
            utilisateur = morceaux[1][2:].replace("=2C", ",").replace("=3D", "=")
            if not reste.endswith("\x01\x01"):
                raise ValueError
            champs = dict(c.split("=", 1) for c in reste[:-2].split("\x01"))
            if not champs.get("auth", "").startswith("Bearer "):
                raise ValueError
            return utilisateur, champs["auth"][len("Bearer "):]

        return await self.verifier(server, args, "OAUTHBEARER", lire)


async def principal():
    arguments = argparse.ArgumentParser()
    arguments.add_argument("dossier")
    arguments.add_argument("--starttls", nargs=2, metavar=("CERT", "CLE"), required=True)
    arguments.add_argument("--auth", default="XOAUTH2,OAUTHBEARER")
    arguments.add_argument("--introspection", nargs=2, metavar=("URL", "CA"))
    arguments.add_argument("--portee", default="")
    options = arguments.parse_args()

    boucle = asyncio.get_running_loop()
    stockage = StockageJeton(options.dossier, os.environ.get("CLIENTMAIL_TEST_JETON", ""),
                             options.introspection, options.portee)
    starttls = serveur_aiosmtpd.contexte_tls(*options.starttls, False)
    offerts = [m for m in options.auth.split(",") if m]
    tous = list(serveur_aiosmtpd.MECANISMES) + ["XOAUTH2", "OAUTHBEARER"]
    serveur = await boucle.create_server(
        lambda: RelaisJeton(
            stockage,
            hostname="aiosmtpd.test",
            tls_context=starttls,
            auth_require_tls=True,
            auth_required=True,
            auth_exclude_mechanism=[m for m in tous if m not in offerts],
            authenticator=stockage.authentifier,
            fichier_clair=os.path.join(options.dossier, "clair"),
        ),
        host="127.0.0.1",
        port=0,
    )
    print(serveur.sockets[0].getsockname()[1], flush=True)
    await serveur_aiosmtpd.fin_de_l_entree(boucle)
    serveur.close()


if __name__ == "__main__":
    asyncio.run(principal())
