#!/usr/bin/env bash
# Creates a workstation's machine root: the key store (registry.db) and the system folder
# (system/, where the connection file lives), owned by root and shared with the suite's users
# through the group tqsuite.
#
#   sudo bash scripts/setup-machine.sh [ROOT]      ROOT: the argument, else $TQ_MACHINE_ROOT,
#                                                  else /var/lib/tqsuite
#
# Idempotent: run it again to repair owners and modes; what the store and the folder hold is kept.
# Afterwards add the users:  usermod -aG tqsuite USER   and provision the settings, e.g.
#   tqreg add 'HKLM\SOFTWARE\TQCONF' /v REG_HTTPLOC /d http://server/tq/ /f
#   tqconnfile write --server HOST --login LOGIN --database DB
set -euo pipefail

root=${1:-${TQ_MACHINE_ROOT:-/var/lib/tqsuite}}
group=tqsuite

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

if ! getent group "$group" >/dev/null; then
  $SUDO groupadd --system "$group"
fi

# Folders: setgid, so files made in them (the store's journal, a new connection file) belong to
# the group too; group-writable, so every user of the suite can write settings.
$SUDO install -d -o root -g "$group" -m 2775 "$root" "$root/system"
$SUDO chown root:"$group" "$root" "$root/system"
$SUDO chmod 2775 "$root" "$root/system"

# The key store: an empty file is a valid, empty store; the first write creates its tables.
if [ ! -e "$root/registry.db" ]; then
  $SUDO install -o root -g "$group" -m 0664 /dev/null "$root/registry.db"
fi
$SUDO chown root:"$group" "$root/registry.db"
$SUDO chmod 0664 "$root/registry.db"

# The connection file holds the database password: the group may read it, nobody else.
if [ -e "$root/system/TQCONF_NEW.DAT" ]; then
  $SUDO chown root:"$group" "$root/system/TQCONF_NEW.DAT"
  $SUDO chmod 0640 "$root/system/TQCONF_NEW.DAT"
fi

echo "machine root ready: $root"
