#!/usr/bin/env bash
# The whole road of the installed program as an office user of the workstation: a member of a
# group made for this run (not root), and before it a user outside the group. The users and the
# group get names of this run's own and are removed again, also on failure. Needs root.
#   tests/e2e/member-road.sh SOURCE_DIR BUILD_DIR SHOTS_DIR DEMO_DIR
set -uo pipefail
src=$1 build=$2 shots=$3 demo=$4
[ "$(id -u)" -eq 0 ] || { echo "skipped: needs root to make the users"; exit 0; }
tag="$$"
group="tqe$tag" member="tqm$tag" outsider="tqo$tag"
cleanup() {
  for u in "$member" "$outsider"; do id "$u" >/dev/null 2>&1 && userdel "$u"; done
  getent group "$group" >/dev/null && groupdel "$group"
}
trap cleanup EXIT
groupadd --system "$group"
useradd --system --no-create-home --shell /usr/sbin/nologin -G "$group" "$member"
useradd --system --no-create-home --shell /usr/sbin/nologin "$outsider"
DEMO_GROUP="$group" DEMO_AS_USER="$member" DEMO_OUTSIDER="$outsider" \
  "$src/scripts/with-x11.sh" "$src/scripts/demo-road.sh" "$build" "$shots" "$demo"
