#!/usr/bin/python3
"""HTTPS server of autoconfig files for the lookup tests, on 127.0.0.1.

Answers by the request's host name (the test's resolver sends every *.exemple.test here), one
behaviour per domain. Prints its port on standard output once it listens.
Usage: serveur_autoconfig.py CERTIFICAT CLE      (TLS)
       serveur_autoconfig.py --clair             (plain HTTP on the port the tests call HTTPS)
"""
import http.server
import ssl
import sys
import time

SOUS_DOMAINE = "/mail/config-v1.1.xml"
CONNU = "/.well-known/autoconfig/mail/config-v1.1.xml"


def fichier(*serveurs):
    corps = "".join(
        '<outgoingServer type="smtp"><hostname>%s</hostname><port>%s</port>'
        "<socketType>%s</socketType><authentication>%s</authentication>%s</outgoingServer>"
        % (h, p, s, a, "" if u is None else "<username>%s</username>" % u)
        for h, p, s, a, u in serveurs)
    return ('<?xml version="1.0"?>\n<clientConfig version="1.1"><emailProvider id="x">'
            '<incomingServer type="imap"><hostname>imap.x</hostname><port>993</port>'
            "<socketType>SSL</socketType></incomingServer>%s</emailProvider></clientConfig>\n"
            % corps).encode()


# domain -> {path: (status, headers, body)}; a body of None means: never answer.
REPONSES = {
    "bon.exemple.test": {SOUS_DOMAINE: (200, {}, fichier(
        ("smtp.%EMAILDOMAIN%", 587, "STARTTLS", "password-cleartext", "%EMAILLOCALPART%"),
        ("smtp.%EMAILDOMAIN%", 465, "SSL", "password-cleartext", "%EMAILLOCALPART%")))},
    "connu.exemple.test": {CONNU: (200, {}, fichier(
        ("envoi.connu.exemple.test", 587, "STARTTLS", "password-cleartext", "%EMAILADDRESS%")))},
    "oauth.exemple.test": {SOUS_DOMAINE: (200, {}, fichier(
        ("smtp.oauth.exemple.test", 465, "SSL", "OAuth2", None)))},
    "lent.exemple.test": {SOUS_DOMAINE: (200, {}, None), CONNU: (200, {}, None)},
    "gros.exemple.test": {SOUS_DOMAINE: (200, {}, b" " * (100 * 1024)),
                          CONNU: (200, {"sans-longueur": "1"}, b" " * (100 * 1024))},
    "casse.exemple.test": {SOUS_DOMAINE: (200, {}, b"<clientConfig><outgoingServer type=\"smtp\">"),
                           CONNU: (200, {}, b"pas du XML <<<")},
    "clair.exemple.test": {SOUS_DOMAINE: (301, {"Location": "http://clair.exemple.test" + SOUS_DOMAINE}, b""),
                           CONNU: (302, {"Location": "http://clair.exemple.test/x.xml"}, b"")},
    "redirige.exemple.test": {SOUS_DOMAINE: (301, {"Location": "https://autoconfig.bon.exemple.test" + SOUS_DOMAINE}, b"")},
    "aucune.exemple.test": {
        SOUS_DOMAINE: (200, {}, fichier(("smtp.aucune.exemple.test", 25, "plain", "password-cleartext", None))),
        CONNU: (200, {}, fichier(("smtp.aucune.exemple.test", 587, "STARTTLS", "password-cleartext", None)))},
    "m365.exemple.test": {SOUS_DOMAINE: (200, {}, fichier(
        ("smtp.office365.com", 587, "STARTTLS", "OAuth2", "%EMAILADDRESS%")))},
    "local.exemple.test": {SOUS_DOMAINE: (200, {}, fichier(("127.0.0.1", 2525, "plain", "none", None)))},
}


class Gestion(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        hote = (self.headers.get("Host") or "").split(":")[0].lower()
        domaine = hote[len("autoconfig."):] if hote.startswith("autoconfig.") else hote
        chemin = SOUS_DOMAINE if hote.startswith("autoconfig.") else CONNU
        if self.path != chemin or domaine not in REPONSES or chemin not in REPONSES[domaine]:
            self.send_error(404)
            return
        statut, entetes, corps = REPONSES[domaine][chemin]
        if corps is None:
            time.sleep(60)
            return
        self.send_response(statut)
        for nom, valeur in entetes.items():
            if nom != "sans-longueur":
                self.send_header(nom, valeur)
        if "sans-longueur" not in entetes:
            self.send_header("Content-Length", str(len(corps)))
        self.send_header("Content-Type", "text/xml")
        self.end_headers()
        self.wfile.write(corps)
        self.wfile.flush()
        self.close_connection = True

    def log_message(self, *args):
        pass


def main():
    serveur = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Gestion)
    serveur.daemon_threads = True
    if sys.argv[1] != "--clair":
        contexte = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        contexte.load_cert_chain(sys.argv[1], sys.argv[2])
        serveur.socket = contexte.wrap_socket(serveur.socket, server_side=True)
    print(serveur.server_address[1], flush=True)
    serveur.serve_forever()


if __name__ == "__main__":
    main()
