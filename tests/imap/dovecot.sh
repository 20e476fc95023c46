#!/bin/sh
# Starts Dovecot's IMAP server for the tests, in the foreground, in DIR, listening on 127.0.0.1
# at PORT with TLS from the first byte (the tests' authority, tests/smtp/certificats.sh, made
# in CERTS) and at PORT+1 in clear with STARTTLS, and at 127.0.0.2, PORT+1 in clear without
# STARTTLS (only SCRAM-SHA-256 offered, LOGIN disabled). The user "moi@exemple.fr", whose
# password is in DIR/mot_de_passe, and one more for each file DIR/mot_de_passe.LOGIN; the folder
# of sent messages is "Éléments envoyés", marked \Sent. With INTROSPECTION (the URL of the
# tests' authorization server's RFC 7662 endpoint), any user also logs in with XOAUTH2 or
# OAUTHBEARER and an access token that the server says is active and was given to that user
# (Dovecot's oauth2 passdb); tokens go to no other passdb. The master user "lecteur", with
# moi@exemple.fr's password, reads any user's mail: "<user>*lecteur".
# Never as root: as the user running the tests, or as "nobody" when that is root.
# Usage: dovecot.sh DIR PORT CERTS [INTROSPECTION]
set -eu
dossier=$1 port=$2 certs=$3 introspection=${4-}
mkdir -p "$dossier/run" "$dossier/etat" "$dossier/courrier"
cp "$certs/valide.pem" "$certs/serveur.key" "$certs/ca.pem" "$dossier/"
if [ "$(id -u)" = 0 ]; then
    utilisateur=nobody groupe=nogroup
else
    utilisateur=$(id -un) groupe=$(id -gn)
fi
uid=$(id -u "$utilisateur") gid=$(id -g "$utilisateur")
printf 'moi@exemple.fr:{PLAIN}%s::::::\n' "$(cat "$dossier/mot_de_passe")" >"$dossier/utilisateurs"
for autre in "$dossier"/mot_de_passe.*; do
    [ -f "$autre" ] || continue
    printf '%s:{PLAIN}%s::::::\n' "${autre##*/mot_de_passe.}" "$(cat "$autre")" >>"$dossier/utilisateurs"
done
printf 'lecteur:{PLAIN}%s::::::\n' "$(cat "$dossier/mot_de_passe")" >"$dossier/lecteurs"
mecanismes_jeton= passdb_jeton=
if [ -n "$introspection" ]; then
    cat >"$dossier/oauth2.conf" <<FIN
introspection_mode = post
introspection_url = $introspection
username_attribute = username
active_attribute = active
active_value = true
tls_ca_cert_file = $dossier/ca.pem
timeout_msecs = 10000
FIN
    mecanismes_jeton=" xoauth2 oauthbearer"
    passdb_jeton="passdb {
  driver = oauth2
  mechanisms = xoauth2 oauthbearer
  args = $dossier/oauth2.conf
}"
fi
cat >"$dossier/dovecot.conf" <<FIN
base_dir = $dossier/run
state_dir = $dossier/etat
log_path = $dossier/dovecot.log
protocols = imap
listen = 127.0.0.1
default_internal_user = $utilisateur
default_internal_group = $groupe
default_login_user = $utilisateur
ssl = yes
ssl_cert = <$dossier/valide.pem
ssl_key = <$dossier/serveur.key
ssl_min_protocol = TLSv1.2
auth_mechanisms = plain login scram-sha-256$mecanismes_jeton
auth_master_user_separator = *
disable_plaintext_auth = yes
# A refused login answered at once: the tests do not wait out the guard against guessing.
auth_failure_delay = 0
passdb {
  driver = passwd-file
  master = yes
  mechanisms = plain login
  args = $dossier/lecteurs
}
passdb {
  driver = passwd-file
  mechanisms = plain login scram-sha-256
  args = $dossier/utilisateurs
}
$passdb_jeton
userdb {
  driver = static
  args = uid=$uid gid=$gid home=$dossier/courrier/%u
}
mail_location = maildir:~/Maildir
namespace inbox {
  inbox = yes
  separator = /
  mailbox "Éléments envoyés" {
    special_use = \\Sent
    auto = create
  }
}
service imap-login {
  chroot =
  user = $utilisateur
  inet_listener imaps {
    address = 127.0.0.1
    port = $port
    ssl = yes
  }
  inet_listener imap {
    address = 127.0.0.1
    port = $((port + 1))
  }
  inet_listener imap_sans_tls {
    address = 127.0.0.2
    port = $((port + 1))
  }
}
# A server that offers no TLS at all: the same port at 127.0.0.2.
local 127.0.0.2 {
  ssl = no
}
service imap {
  user = $utilisateur
}
service auth {
  user = $utilisateur
  unix_listener auth-userdb {
    user = $utilisateur
  }
}
service auth-worker {
  user = $utilisateur
}
service anvil {
  chroot =
  user = $utilisateur
  # No penalty after a refused login: the next login of a test is not delayed.
  unix_listener anvil-auth-penalty {
    mode = 0
  }
}
service stats {
  user = $utilisateur
}
service log {
  user = $utilisateur
}
service config {
  user = $utilisateur
}
service dict {
  user = $utilisateur
}
service dict-async {
  user = $utilisateur
}
service imap-hibernate {
  user = $utilisateur
}
service indexer-worker {
  user = $utilisateur
}
service pop3-login {
  chroot =
}
service submission-login {
  chroot =
}
service imap-urlauth-login {
  chroot =
}
FIN
chown -R "$utilisateur:$groupe" "$dossier" 2>/dev/null || true
chmod 0700 "$dossier"
if [ "$(id -u)" = 0 ]; then
    exec setpriv --reuid="$uid" --regid="$gid" --clear-groups /usr/sbin/dovecot -F -c "$dossier/dovecot.conf"
fi
exec /usr/sbin/dovecot -F -c "$dossier/dovecot.conf"
