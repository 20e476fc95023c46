"""A browser stand-in for the tests: opens the URL it is given, as a desktop's browser would,
and follows the authorization server's redirect to the program's loopback listener.

Usage: navigateur.py URL
Environment: CLIENTMAIL_TEST_CA, the authority to trust for HTTPS; CLIENTMAIL_TEST_HOTE, when
set, the Host header sent to the listener instead of the redirect's own (a page of another
site reaching the listener through a name that resolves to this machine);
CLIENTMAIL_TEST_ATTENTE_S, seconds a person takes on the provider's page before the redirect
comes (none by default); CLIENTMAIL_TEST_FEU, a file whose appearance is the person done with
that page (the redirect waits for it, two minutes at most). Exits 0 once the
listener answered; prints only the listener's HTTP status, never a code or a token.
"""

import http.client
import os
import ssl
import sys
import time
import urllib.parse


def principal():
    contexte = ssl.create_default_context(cafile=os.environ["CLIENTMAIL_TEST_CA"])
    url = urllib.parse.urlsplit(sys.argv[1])
    connexion = http.client.HTTPSConnection(url.hostname, url.port, context=contexte, timeout=20)
    connexion.request("GET", urllib.parse.urlunsplit(("", "", url.path, url.query, "")))
    reponse = connexion.getresponse()
    reponse.read()
    if reponse.status != 302:
        print(f"serveur d'autorisation : {reponse.status}")
        return 1
    time.sleep(float(os.environ.get("CLIENTMAIL_TEST_ATTENTE_S", "0")))
    feu = os.environ.get("CLIENTMAIL_TEST_FEU")
    fin = time.monotonic() + 120
    while feu and not os.path.exists(feu) and time.monotonic() < fin:
        time.sleep(0.1)
    cible = urllib.parse.urlsplit(reponse.getheader("Location"))
    if cible.scheme != "http":
        return 1
    ecoute = http.client.HTTPConnection(cible.hostname, cible.port, timeout=20)
    entetes = {}
    if os.environ.get("CLIENTMAIL_TEST_HOTE"):
        entetes["Host"] = os.environ["CLIENTMAIL_TEST_HOTE"]
    try:
        ecoute.request("GET", urllib.parse.urlunsplit(("", "", cible.path, cible.query, "")),
                       headers=entetes)
        r = ecoute.getresponse()
        r.read()
    except OSError:
        print("ecoute injoignable")
        return 2
    print(f"ecoute : {r.status}")
    return 0


if __name__ == "__main__":
    sys.exit(principal())
