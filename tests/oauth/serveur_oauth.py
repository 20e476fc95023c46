"""An OAuth 2.0 authorization server for the tests, Python's standard library only, over HTTPS.

Usage: serveur_oauth.py DOSSIER CERT CLE [--utilisateur ADRESSE] [--client ID] [--duree-acces S]
           [--mode MODE]

Prints the port on the first line of standard output once it listens; stops when standard
input closes. DOSSIER is not used (the launcher of the tests' servers gives one). Endpoints:
  GET  /autoriser     authorization endpoint (RFC 6749 4.1, PKCE S256 required): redirects the
                      browser to the loopback redirect_uri with a code and the state
  POST /jeton         token endpoint: authorization_code (checks the PKCE verifier),
                      refresh_token (rotates: the old refresh token is dead once used),
                      device_code (RFC 8628)
  POST /appareil      device authorization endpoint; GET /appareil/valider?user_code=... is
                      the person approving on another machine
  POST /introspection RFC 7662, for the relay and the IMAP server of the tests; a server may
                      say who asks with HTTP basic authentication (RFC 7662 2.1)
  POST /revoquer      kills every refresh token (the person withdrew the access)
  POST /acces/oublier forgets every access token given so far (as if they had expired early)
  POST /acces/refuser every access token is inactive from then on (?pour=NOM: for the server
                      that says it is NOM only), until
  POST /acces/accepter
  GET  /compteurs     JSON counts of what was asked, for the tests' checks
MODE changes one behaviour: "refus" (the person declines: error=access_denied), "etat_faux"
(the state sent back is another), "autre_port" / "autre_hote" (redirects elsewhere than the
redirect_uri asked), "erreur_jeton" (the token endpoint answers invalid_client with a
description), "json_casse" (the token endpoint answers a body that is not JSON),
"redirection" (the token endpoint redirects, 307, to /suivi, which counts who followed),
"redirection_http" (the same, to plain http), "jeton_controle" (the access tokens hold a
CR LF and a command), "sans_portee" (the token endpoint does not say the scope granted),
"sans_imap" (the person grants what was asked but the IMAP access).
Tokens are random and never printed.
"""

import argparse
import base64
import hashlib
import http.server
import json
import os
import secrets
import ssl
import sys
import threading
import time
import urllib.parse


class Etat:
    def __init__(self, options):
        self.options = options
        self.verrou = threading.Lock()
        self.codes = {}         # code -> (challenge, redirect_uri, client_id, scope)
        self.acces = {}         # access token -> (expiry, scope)
        self.rafraichis = {}    # refresh token -> scope
        self.appareils = {}     # device_code -> {"user_code", "valide", "scope", "expire"}
        self.acces_refuses = None  # None, "" (for every server) or who asks
        self.compteurs = {"autorisations": 0, "echanges": 0, "rafraichissements": 0,
                          "appareils": 0, "refus_pkce": 0, "suivis": 0,
                          "introspections": 0}

    def emettre(self, scope):
        if self.options.mode == "sans_imap":
            scope = " ".join(mot for mot in scope.split() if "IMAP" not in mot)
        acces = "acces-" + secrets.token_urlsafe(24)
        if self.options.mode == "jeton_controle":
            acces += "\r\nQUIT"
        rafraichi = "rafraichi-" + secrets.token_urlsafe(24)
        self.acces[acces] = (time.time() + self.options.duree_acces, scope)
        self.rafraichis[rafraichi] = scope
        reponse = {"access_token": acces, "token_type": "Bearer",
                   "expires_in": self.options.duree_acces, "refresh_token": rafraichi,
                   "scope": scope}
        if self.options.mode == "sans_portee":
            del reponse["scope"]
        return reponse


def base64url(octets):
    return base64.urlsafe_b64encode(octets).rstrip(b"=").decode()


class Gestionnaire(http.server.BaseHTTPRequestHandler):
    etat = None

    def log_message(self, *args):
        pass  # the query strings hold codes: nothing is logged

    def repondre(self, statut, corps, entetes=()):
        donnees = corps if isinstance(corps, bytes) else json.dumps(corps).encode()
        self.send_response(statut)
        self.send_header("Content-Type", "application/json")
        self.send_header("Cache-Control", "no-store")
        self.send_header("Content-Length", str(len(donnees)))
        for nom, valeur in entetes:
            self.send_header(nom, valeur)
        self.end_headers()
        self.wfile.write(donnees)

    def erreur(self, code, description=None, statut=400):
        corps = {"error": code}
        if description:
            corps["error_description"] = description
        self.repondre(statut, corps)

    def demandeur(self):
        """The name the server asking gave with basic authentication, else None."""
        entete = self.headers.get("Authorization", "")
        if not entete.startswith("Basic "):
            return None
        try:
            return base64.b64decode(entete[6:]).decode().split(":", 1)[0]
        except ValueError:
            return None

    def formulaire(self):
        longueur = int(self.headers.get("Content-Length", "0"))
        if self.headers.get("Content-Type", "").split(";")[0] != "application/x-www-form-urlencoded":
            return None
        return dict(urllib.parse.parse_qsl(self.rfile.read(longueur).decode()))

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        requete = dict(urllib.parse.parse_qsl(url.query))
        if url.path == "/autoriser":
            self.autoriser(requete)
        elif url.path == "/appareil/valider":
            with self.etat.verrou:
                for a in self.etat.appareils.values():
                    if a["user_code"] == requete.get("user_code"):
                        a["valide"] = True
            self.repondre(200, {"ok": True})
        elif url.path == "/compteurs":
            with self.etat.verrou:
                self.repondre(200, self.etat.compteurs)
        else:
            self.repondre(404, {"error": "not_found"})

    def autoriser(self, r):
        o = self.etat.options
        redirection = urllib.parse.urlsplit(r.get("redirect_uri", ""))
        # RFC 8252 7.3: a loopback redirect on any port, in plain HTTP.
        if (r.get("client_id") != o.client or redirection.scheme != "http"
                or redirection.hostname != "127.0.0.1" or redirection.port is None):
            self.repondre(400, {"error": "invalid_request", "error_description": "redirect_uri"})
            return
        if r.get("response_type") != "code" or r.get("code_challenge_method") != "S256" \
                or len(r.get("code_challenge", "")) != 43 or not r.get("state") \
                or not r.get("scope"):
            self.repondre(400, {"error": "invalid_request"})
            return
        with self.etat.verrou:
            self.etat.compteurs["autorisations"] += 1
            code = "code-" + secrets.token_urlsafe(16)
            self.etat.codes[code] = (r["code_challenge"], r["redirect_uri"], r["client_id"],
                                     r["scope"])
        parametres = {"code": code, "state": r["state"]}
        if o.mode == "refus":
            parametres = {"error": "access_denied", "error_description": "The user declined.",
                          "state": r["state"]}
        elif o.mode == "etat_faux":
            parametres["state"] = "un-autre-etat"
        destination = redirection
        if o.mode == "autre_port":
            destination = redirection._replace(netloc=f"127.0.0.1:{redirection.port + 1}")
        elif o.mode == "autre_hote":
            destination = redirection._replace(netloc=f"localhost:{redirection.port}")
        cible = urllib.parse.urlunsplit(
            destination._replace(query=urllib.parse.urlencode(parametres)))
        self.send_response(302)
        self.send_header("Location", cible)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_POST(self):
        url = urllib.parse.urlsplit(self.path)
        chemin = url.path
        f = self.formulaire()
        if f is None:
            self.erreur("invalid_request", "form expected")
            return
        with self.etat.verrou:
            if chemin == "/jeton":
                self.jeton(f)
            elif chemin == "/appareil":
                self.appareil(f)
            elif chemin == "/introspection":
                self.etat.compteurs["introspections"] += 1
                acces = self.etat.acces.get(f.get("token", ""))
                refuses = self.etat.acces_refuses
                actif = (acces is not None and acces[0] > time.time()
                         and (refuses is None or refuses not in ("", self.demandeur())))
                self.repondre(200, {"active": actif, "username": self.etat.options.utilisateur,
                                    "scope": acces[1] if acces else ""} if actif
                              else {"active": False})
            elif chemin == "/suivi":
                self.etat.compteurs["suivis"] += 1
                self.repondre(200, self.etat.emettre("s"))
            elif chemin == "/revoquer":
                self.etat.rafraichis.clear()
                self.repondre(200, {"ok": True})
            elif chemin == "/acces/oublier":
                self.etat.acces.clear()
                self.repondre(200, {"ok": True})
            elif chemin == "/acces/refuser":
                self.etat.acces_refuses = dict(urllib.parse.parse_qsl(url.query)).get("pour", "")
                self.repondre(200, {"ok": True})
            elif chemin == "/acces/accepter":
                self.etat.acces_refuses = None
                self.repondre(200, {"ok": True})
            else:
                self.repondre(404, {"error": "not_found"})

    def jeton(self, f):
        e = self.etat
        o = e.options
        if o.mode == "erreur_jeton":
            self.erreur("invalid_client", "AADSTS7000218: The request body must contain "
                        "'client_assertion' or 'client_secret'.", 401)
            return
        if o.mode in ("redirection", "redirection_http"):
            port = self.server.server_address[1]
            schema = "http" if o.mode == "redirection_http" else "https"
            self.repondre(307, {}, [("Location", f"{schema}://127.0.0.1:{port}/suivi")])
            return
        if o.mode == "json_casse":
            self.repondre(200, b"<html>pas du json</html>")
            return
        if f.get("client_id") != o.client:
            self.erreur("invalid_client", statut=401)
            return
        type_ = f.get("grant_type")
        if type_ == "authorization_code":
            enregistre = e.codes.pop(f.get("code", ""), None)
            if enregistre is None or enregistre[1] != f.get("redirect_uri"):
                self.erreur("invalid_grant", "code inconnu ou déjà utilisé")
                return
            calcule = base64url(hashlib.sha256(f.get("code_verifier", "").encode()).digest())
            if calcule != enregistre[0]:
                e.compteurs["refus_pkce"] += 1
                self.erreur("invalid_grant", "PKCE verification failed")
                return
            e.compteurs["echanges"] += 1
            self.repondre(200, e.emettre(enregistre[3]))
        elif type_ == "refresh_token":
            portee = e.rafraichis.pop(f.get("refresh_token", ""), None)
            if portee is None:
                self.erreur("invalid_grant", "The refresh token has been revoked.")
                return
            e.compteurs["rafraichissements"] += 1
            self.repondre(200, e.emettre(portee))
        elif type_ == "urn:ietf:params:oauth:grant-type:device_code":
            a = e.appareils.get(f.get("device_code", ""))
            if a is None:
                self.erreur("invalid_grant")
            elif a["expire"] < time.time():
                self.erreur("expired_token")
            elif not a["valide"]:
                self.erreur("authorization_pending")
            else:
                del e.appareils[f["device_code"]]
                self.repondre(200, e.emettre(a["scope"]))
        else:
            self.erreur("unsupported_grant_type")

    def appareil(self, f):
        if f.get("client_id") != self.etat.options.client or not f.get("scope"):
            self.erreur("invalid_client", statut=401)
            return
        self.etat.compteurs["appareils"] += 1
        code = secrets.token_urlsafe(16)
        utilisateur = "".join(secrets.choice("BCDFGHJKLMNPQRSTVWXZ") for _ in range(8))
        self.etat.appareils[code] = {"user_code": utilisateur, "valide": False,
                                     "scope": f["scope"], "expire": time.time() + 120}
        port = self.server.server_address[1]
        self.repondre(200, {"device_code": code, "user_code": utilisateur,
                            "verification_uri": f"https://127.0.0.1:{port}/appareil/valider",
                            "expires_in": 120, "interval": 1,
                            "message": "To sign in, use a web browser."})


def principal():
    arguments = argparse.ArgumentParser()
    arguments.add_argument("dossier")
    arguments.add_argument("certificat")
    arguments.add_argument("cle")
    arguments.add_argument("--utilisateur", default="moi@outlook.fr")
    arguments.add_argument("--client", default="client-de-test")
    arguments.add_argument("--duree-acces", type=int, default=3600)
    arguments.add_argument("--mode", default="")
    options = arguments.parse_args()

    Gestionnaire.etat = Etat(options)
    serveur = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Gestionnaire)
    contexte = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    contexte.load_cert_chain(options.certificat, options.cle)
    serveur.socket = contexte.wrap_socket(serveur.socket, server_side=True)
    print(serveur.server_address[1], flush=True)

    def attendre_fin():
        while os.read(sys.stdin.fileno(), 4096):
            pass
        serveur.shutdown()

    threading.Thread(target=attendre_fin, daemon=True).start()
    serveur.serve_forever()


if __name__ == "__main__":
    principal()
