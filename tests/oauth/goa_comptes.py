"""A stand-in for GNOME Online Accounts on the session bus, for the tests: it owns
org.gnome.OnlineAccounts, offers the object manager at /org/gnome/OnlineAccounts, and for each
account the properties of org.gnome.OnlineAccounts.Account and .Mail (unless mail is off, as
the real service does) and the GetAccessToken method of .OAuth2Based.

Usage: goa_comptes.py DOSSIER COMPTES [--muet]

COMPTES is a JSON list of accounts, each with:
  type         ProviderType ("google", "windows_live")
  adresse      Mail.EmailAddress (and the identities)
  courrier     false: MailDisabled is set (default true)
  smtp         Mail.SmtpSupported (default true)
  attention    Account.AttentionNeeded (default false)
  jeton        how GetAccessToken answers: "appareil" (default) gets a real token from the
               authorization server of the tests by the device grant, "erreur" answers the
               service's NotAuthorized error, "muet" never answers, "texte:T" gives T as
               the token (with "duree" seconds, default 3600)
  serveur, ca, client, portee
               the authorization server's address, its CA, the client and the scope asked for
With --muet the object manager never answers. Prints "1" once the name is owned; stops when
standard input closes. DOSSIER/appels counts the GetAccessToken calls. Tokens are never printed.
"""

import json
import os
import ssl
import sys
import urllib.parse
import urllib.request

from gi.repository import Gio, GLib

INTERFACES = """
<node>
  <interface name="org.freedesktop.DBus.ObjectManager">
    <method name="GetManagedObjects">
      <arg name="objets" type="a{oa{sa{sv}}}" direction="out"/>
    </method>
  </interface>
  <interface name="org.gnome.OnlineAccounts.OAuth2Based">
    <method name="GetAccessToken">
      <arg name="access_token" type="s" direction="out"/>
      <arg name="expires_in" type="i" direction="out"/>
    </method>
  </interface>
</node>
"""


def demander(compte, chemin, champs):
    contexte = ssl.create_default_context(cafile=compte["ca"])
    corps = urllib.parse.urlencode(champs).encode() if champs is not None else None
    with urllib.request.urlopen(compte["serveur"] + chemin, corps, context=contexte,
                                timeout=10) as r:
        return json.loads(r.read())


def jeton_par_appareil(compte):
    """The device grant, approved at once: a token the relay's introspection knows."""
    a = demander(compte, "/appareil", {"client_id": compte["client"], "scope": compte["portee"]})
    demander(compte, "/appareil/valider?" + urllib.parse.urlencode({"user_code": a["user_code"]}),
             None)
    j = demander(compte, "/jeton", {
        "grant_type": "urn:ietf:params:oauth:grant-type:device_code",
        "device_code": a["device_code"], "client_id": compte["client"]})
    return j["access_token"], int(j.get("expires_in", 0))


class Service:
    def __init__(self, dossier, comptes, muet):
        self.dossier = dossier
        self.comptes = comptes
        self.muet = muet
        self.en_attente = []  # the calls never answered
        self.appels = 0

    def chemin(self, i):
        return f"/org/gnome/OnlineAccounts/Accounts/compte_{i}"

    def objets(self):
        resultat = {}
        for i, c in enumerate(self.comptes):
            adresse = c["adresse"]
            interfaces = {
                "org.gnome.OnlineAccounts.Account": {
                    "ProviderType": GLib.Variant("s", c["type"]),
                    "ProviderName": GLib.Variant("s", c["type"].capitalize()),
                    "Id": GLib.Variant("s", f"compte_{i}"),
                    "Identity": GLib.Variant("s", adresse),
                    "PresentationIdentity": GLib.Variant("s", adresse),
                    "AttentionNeeded": GLib.Variant("b", c.get("attention", False)),
                    "MailDisabled": GLib.Variant("b", not c.get("courrier", True)),
                },
                "org.gnome.OnlineAccounts.OAuth2Based": {
                    "ClientId": GLib.Variant("s", c.get("client", "")),
                    "ClientSecret": GLib.Variant("s", ""),
                },
            }
            if c.get("courrier", True):
                interfaces["org.gnome.OnlineAccounts.Mail"] = {
                    "EmailAddress": GLib.Variant("s", adresse),
                    "SmtpSupported": GLib.Variant("b", c.get("smtp", True)),
                    "SmtpAuthXoauth2": GLib.Variant("b", True),
                }
            resultat[self.chemin(i)] = interfaces
        return GLib.Variant("(a{oa{sa{sv}}})", (resultat,))

    def compter(self):
        self.appels += 1
        with open(os.path.join(self.dossier, "appels"), "w") as f:
            f.write(str(self.appels))

    def sur_appel(self, connexion, expediteur, chemin, interface, methode, parametres,
                  invocation):
        if methode == "GetManagedObjects":
            if self.muet:
                self.en_attente.append(invocation)
            else:
                invocation.return_value(self.objets())
            return
        self.compter()
        indices = [i for i in range(len(self.comptes)) if self.chemin(i) == chemin]
        if not indices:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownObject", chemin)
            return
        compte = self.comptes[indices[0]]
        mode = compte.get("jeton", "appareil")
        if mode == "muet":
            self.en_attente.append(invocation)
        elif mode.startswith("texte:"):
            invocation.return_value(GLib.Variant("(si)", (mode[6:], compte.get("duree", 3600))))
        elif mode == "erreur":
            invocation.return_dbus_error("org.gnome.OnlineAccounts.Error.NotAuthorized",
                                         "Failed to refresh access token (invalid_grant)")
        else:
            invocation.return_value(GLib.Variant("(si)", jeton_par_appareil(compte)))


def principal():
    dossier, comptes = sys.argv[1], json.loads(sys.argv[2])
    service = Service(dossier, comptes, "--muet" in sys.argv[3:])
    noeud = Gio.DBusNodeInfo.new_for_xml(INTERFACES)
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    bus.register_object("/org/gnome/OnlineAccounts", noeud.interfaces[0], service.sur_appel,
                        None, None)
    for i in range(len(comptes)):
        bus.register_object(service.chemin(i), noeud.interfaces[1], service.sur_appel, None,
                            None)
    boucle = GLib.MainLoop()

    def nom_obtenu(*_):
        print(1, flush=True)

    def nom_perdu(*_):
        boucle.quit()

    Gio.bus_own_name_on_connection(bus, "org.gnome.OnlineAccounts",
                                   Gio.BusNameOwnerFlags.NONE, nom_obtenu, nom_perdu)

    def entree(canal, condition):
        if condition & GLib.IOCondition.HUP or not os.read(sys.stdin.fileno(), 4096):
            boucle.quit()
            return False
        return True

    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                      GLib.IOCondition.IN | GLib.IOCondition.HUP, entree)
    boucle.run()


if __name__ == "__main__":
    principal()
