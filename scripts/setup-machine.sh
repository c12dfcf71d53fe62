#!/usr/bin/env bash
# Creates a workstation's machine root: the key store (registry.db, with its journal laid out
# beside it) and the system folder (system/, where the connection file lives), owned by root and
# shared with the suite's users through the group tqsuite.
#
#   sudo bash scripts/setup-machine.sh [ROOT]      ROOT: the argument, else $TQ_MACHINE_ROOT,
#                                                  else /var/lib/tqsuite
#   TQ_SUITE_GROUP=NAME                            another group than tqsuite (tests)
#
# Idempotent: run it again to repair owners and modes; what the store, its journal and the
# folder hold is kept.
# Afterwards add the users:  usermod -aG tqsuite USER   and provision the settings, e.g.
#   tqreg add 'HKLM\SOFTWARE\TQCONF' /v REG_HTTPLOC /d http://server/tq/ /f
#   tqconnfile write --server HOST --login LOGIN --database DB
set -euo pipefail

root=${1:-${TQ_MACHINE_ROOT:-/var/lib/tqsuite}}
group=${TQ_SUITE_GROUP:-tqsuite}

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

if ! getent group "$group" >/dev/null; then
  $SUDO groupadd --system "$group"
fi

# The machine root is root's alone: members cannot create, delete or swap files in it, only
# write the files laid out here for them. system/ is group-writable (setgid, so what members make
# there belongs to the group): downloads and a new connection file go there.
$SUDO install -d -o root -g "$group" -m 2755 "$root"
$SUDO install -d -o root -g "$group" -m 2775 "$root/system"
$SUDO chown root:"$group" "$root" "$root/system"
$SUDO chmod 2755 "$root"
$SUDO chmod 2775 "$root/system"

# The key store: an empty file is a valid, empty store; the first write creates its tables.
if [ ! -e "$root/registry.db" ]; then
  $SUDO install -o root -g "$group" -m 0664 /dev/null "$root/registry.db"
fi
$SUDO chown root:"$group" "$root/registry.db"
$SUDO chmod 0664 "$root/registry.db"

# Its rollback journal, kept in place for good: every change is written there first, and a
# change cut off by a crash is rolled back from it by the next member who reads the store. The
# members cannot create it in the machine root, so it is made here; the programs never delete it.
# An existing journal is kept as it is (it may hold a cut-off change still to be rolled back).
# A new one holds 28 zero bytes, a zeroed header, as every finished change leaves it: an empty
# journal would be given the store's mode (0664) by the first program that opens it as root.
if [ ! -e "$root/registry.db-journal" ]; then
  zeros=$(mktemp)
  head -c 28 /dev/zero >"$zeros"
  $SUDO install -o root -g "$group" -m 0660 "$zeros" "$root/registry.db-journal"
  rm -f "$zeros"
fi
$SUDO chown root:"$group" "$root/registry.db-journal"
$SUDO chmod 0660 "$root/registry.db-journal"

# The connection file holds the database password: the group may read it, nobody else.
if [ -e "$root/system/TQCONF_NEW.DAT" ]; then
  $SUDO chown root:"$group" "$root/system/TQCONF_NEW.DAT"
  $SUDO chmod 0640 "$root/system/TQCONF_NEW.DAT"
fi

echo "machine root ready: $root"
