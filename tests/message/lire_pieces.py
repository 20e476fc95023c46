"""Reads a message with attached files the way a mail reader does (Python's email package).

Usage: lire_pieces.py FILE.eml
Prints, one a line: "defauts N" (the defects found), "type T" (the message's content type),
"texte T CTE HEX" (the text part's type, transfer encoding and text in hex UTF-8), and for each
attachment "piece HEX TYPE DISPOSITION SHA256": its file name in hex UTF-8, its content type, its
disposition and the SHA-256 of its decoded bytes.
"""
import email
import email.policy
import hashlib
import sys


def main():
    with open(sys.argv[1], "rb") as f:
        m = email.message_from_binary_file(f, policy=email.policy.default)
    sortie = {"defects": [str(d) for d in m.defects], "type": m.get_content_type(), "pieces": []}
    parties = list(m.iter_parts()) if m.is_multipart() else [m]
    texte = parties[0]
    sortie["texte_type"] = texte.get_content_type()
    sortie["texte_cte"] = str(texte["content-transfer-encoding"])
    sortie["texte"] = texte.get_content()
    for p in parties[1:]:
        sortie["defects"] += [str(d) for d in p.defects]
        donnees = p.get_payload(decode=True)
        sortie["pieces"].append({
            "nom": p.get_filename(),
            "type": p.get_content_type(),
            "disposition": p.get_content_disposition(),
            "sha256": hashlib.sha256(donnees).hexdigest(),
        })
    print("defauts", len(sortie["defects"]), *sortie["defects"])
    print("type", sortie["type"])
    print("texte", sortie["texte_type"], sortie["texte_cte"], sortie["texte"].encode().hex())
    for p in sortie["pieces"]:
        print("piece", (p["nom"] or "").encode().hex(), p["type"], p["disposition"], p["sha256"])


main()
