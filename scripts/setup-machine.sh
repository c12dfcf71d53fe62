#!/usr/bin/env bash
# Lays out a workstation's machine root: the set-up command installed with the program
# (tools/tqsuite-setup/tqsuite-setup, installed as sbin/tqsuite-setup), run from the source tree.
#
#   sudo bash scripts/setup-machine.sh [ROOT]      ROOT: the argument, else $TQ_MACHINE_ROOT,
#                                                  else /var/lib/tqsuite
#   TQ_SUITE_GROUP=NAME                            another group than tqsuite (tests)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
exec $SUDO "$here/tools/tqsuite-setup/tqsuite-setup" --root "${1:-${TQ_MACHINE_ROOT:-/var/lib/tqsuite}}" \
  --group "${TQ_SUITE_GROUP:-tqsuite}"
