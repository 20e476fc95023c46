"""Reads composed messages the way a mail reader does and compares them with what was typed.

Usage: lire_message.py DIR
DIR holds, for each case N, N.eml (the message as stored by the relay: end-of-data line and
doubled dots already removed) and N.attendu (lines "key hex-or-value": subject, body, cte and
optionally time). Prints one line per case, "N OK" or "N <what differs>".
"""
import email
import email.policy
import pathlib
import re
import sys


def verifier(eml, attendu):
    voulu = {}
    for ligne in attendu.read_text().splitlines():
        cle, _, valeur = ligne.partition(" ")
        voulu[cle] = valeur
    m = email.message_from_bytes(eml.read_bytes(), policy=email.policy.default)
    erreurs = []
    if m.defects:
        erreurs.append(f"defects {m.defects}")
    objet = m["subject"]
    objet_voulu = bytes.fromhex(voulu["subject"]).decode("utf-8")
    if objet is None or str(objet) != objet_voulu:
        erreurs.append(f"subject {str(objet)!r} != {objet_voulu!r}")
    elif objet.defects:
        erreurs.append(f"subject defects {objet.defects}")
    corps = bytes.fromhex(voulu["body"])
    # The body with its line ends as CR LF, then the last line's end and the empty line after it.
    corps_voulu = re.sub(rb"\r\n|\r|\n", b"\r\n", corps) + b"\r\n\r\n"
    recu = m.get_payload(decode=True)
    if recu != corps_voulu:
        erreurs.append(f"body {recu[:120]!r}... != {corps_voulu[:120]!r}...")
    if m.get_content_type() != "text/plain" or m.get_content_charset() != "utf-8":
        erreurs.append(f"content type {m['content-type']!r}")
    if str(m["content-transfer-encoding"]) != voulu["cte"]:
        erreurs.append(f"cte {m['content-transfer-encoding']!r}")
    if "time" in voulu:
        date = m["date"]
        if date is None or date.datetime is None:
            erreurs.append(f"date {date!r}")
        elif int(date.datetime.timestamp()) != int(voulu["time"]):
            erreurs.append(f"date {date!r} is {date.datetime.timestamp()}")
    if m["message-id"] is None or m["mime-version"] != "1.0":
        erreurs.append("message-id or mime-version missing")
    return "OK" if not erreurs else "; ".join(erreurs)


def main():
    dossier = pathlib.Path(sys.argv[1])
    for eml in sorted(dossier.glob("*.eml"), key=lambda p: int(p.stem)):
        try:
            resultat = verifier(eml, eml.with_suffix(".attendu"))
        except Exception as e:  # a crash on one case is reported with that case
            resultat = f"exception {e!r}"
        print(eml.stem, resultat)


main()
