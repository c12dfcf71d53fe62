#!/usr/bin/env bash
# The set-up command on a temporary machine root with a group of the test's own: the layout it
# makes, a second run that changes nothing, repairs, refusals that change nothing, a non-root
# caller. Needs root (it makes a system group); the group is removed again, also on failure.
set -uo pipefail
setup=$1 tqreg=$2
[ "$(id -u)" -eq 0 ] || { echo "skipped: needs root"; exit 0; }
group="tqst$$" userA="tqsa$$" userB="tqsb$$"
tmp=$(mktemp -d /tmp/tqsetup-XXXXXX)
chmod 755 "$tmp"
cleanup() {
  rm -rf "$tmp"
  for u in "$userA" "$userB"; do id "$u" >/dev/null 2>&1 && userdel "$u"; done
  getent group "$group" >/dev/null && groupdel "$group"
}
trap cleanup EXIT
failures=0
check() { local what=$1; shift; if "$@"; then echo "ok    $what"; else echo "FAIL  $what"; failures=$((failures + 1)); fi; }
mode() { stat -c '%U:%G %a' "$1"; }
root="$tmp/machine"

out=$("$setup" --root "$root" --group "$group" 2>&1); rc=$?
check "the first run succeeds" test $rc -eq 0
check "it made the group" getent group "$group"
check "machine root root:$group 2755" test "$(mode "$root")" = "root:$group 2755"
check "registry.db root:$group 664" test "$(mode "$root/registry.db")" = "root:$group 664"
check "its journal root:$group 660, a zeroed header" \
  test "$(mode "$root/registry.db-journal")" = "root:$group 660" -a "$(od -An -tx1 "$root/registry.db-journal" | tr -d ' \n')" = "$(printf '0%.0s' $(seq 56))"
check "policy.db root:root 644" test "$(mode "$root/policy.db")" = "root:root 644"
check "system/ root:$group 2775" test "$(mode "$root/system")" = "root:$group 2775"
check "programs/ root:$group 2775" test "$(mode "$root/programs")" = "root:$group 2775"
check "it says what it made" grep -q "made $root/programs" <<<"$out"

out=$("$setup" --root "$root" --group "$group" 2>&1)
check "a second run changes nothing" bash -c '! grep -qE "made|repaired" <<<"$1"' _ "$out"

echo "kept" > "$root/programs/TQMis.exe"
chmod 0666 "$root/registry.db"; chmod 0777 "$root/system"; chown nobody "$root/policy.db"
printf 'hot' > "$root/registry.db-journal"; chmod 0600 "$root/registry.db-journal"
out=$("$setup" --root "$root" --group "$group" 2>&1)
check "wrong modes and owners are repaired" test "$(mode "$root/registry.db") $(mode "$root/system") $(mode "$root/policy.db")" = "root:$group 664 root:$group 2775 root:root 644"
check "a journal that may hold a change is kept, its mode repaired" \
  test "$(cat "$root/registry.db-journal") $(mode "$root/registry.db-journal")" = "hot root:$group 660"
check "what the folders hold is kept" test "$(cat "$root/programs/TQMis.exe")" = kept
check "each repair is reported" test "$(grep -c repaired <<<"$out")" -ge 4

printf 'x' > "$root/system/TQCONF_NEW.DAT"; chown nobody "$root/system/TQCONF_NEW.DAT"
out=$("$setup" --root "$root" --group "$group" 2>&1)
check "a connection file of another user is not handed to root" test "$(stat -c %U "$root/system/TQCONF_NEW.DAT")" = nobody
check "and the administrator is told" grep -q "belongs to nobody" <<<"$out"

refuse() {
  local what=$1; shift
  local before; before=$(find "$tmp" -printf '%p %m %u\n' | sort)
  "$setup" "$@" >/dev/null 2>&1; local rc=$?
  check "$what is refused (exit 2)" test $rc -eq 2
  check "$what changes nothing" test "$(find "$tmp" -printf '%p %m %u\n' | sort)" = "$before"
}
refuse "a relative root" --root relative/root --group "$group"
refuse "a group name with a blank" --root "$tmp/other" --group "bad group"
refuse "a root that is a file" --root "$root/registry.db" --group "$group"
mkdir -m 0777 "$tmp/open"
refuse "a root under a folder anybody may write" --root "$tmp/open/machine" --group "$group"
refuse "an unknown option" --root "$tmp/other" --frobnicate
check "--help explains the layout" bash -c '"$1" --help | grep -q "registry.db-journal"' _ "$setup"
check "a user who is not root is refused" bash -c 'runuser -u nobody -- "$1" --root "$2" >/dev/null 2>&1; test $? -eq 2' _ "$setup" "$tmp/other"
check "and nothing was made" test ! -e "$tmp/other"

# The store in every order of writers: root before the set-up (its file then is root's alone),
# the set-up, then two members one after the other, each write landing for the other to read.
store_root="$tmp/store-order"
mkdir -p "$store_root"
TQ_MACHINE_ROOT="$store_root" "$tqreg" add 'HKLM\SOFTWARE\TQCONF' /v REG_USERID /d root-first /f >/dev/null
"$setup" --root "$store_root" --group "$group" >/dev/null
useradd --system --no-create-home --shell /usr/sbin/nologin -G "$group" "$userA"
useradd --system --no-create-home --shell /usr/sbin/nologin -G "$group" "$userB"
member_writes() {
  runuser -u "$1" -- env TQ_MACHINE_ROOT="$store_root" "$tqreg" add 'HKLM\SOFTWARE\TQCONF' /v REG_USERID /d "$2" /f >/dev/null 2>&1
}
member_reads() {
  runuser -u "$1" -- env TQ_MACHINE_ROOT="$store_root" "$tqreg" query 'HKLM\SOFTWARE\TQCONF' /v REG_USERID 2>/dev/null | grep -q "$2"
}
check "member A writes after root wrote before the set-up" member_writes "$userA" written-by-a
check "member B reads A's value" member_reads "$userB" written-by-a
check "member B writes after A" member_writes "$userB" written-by-b
check "member A reads B's value" member_reads "$userA" written-by-b
TQ_MACHINE_ROOT="$store_root" "$tqreg" add 'HKLM\SOFTWARE\TQCONF' /v REG_USERID /d root-again /f >/dev/null
check "root writes in between, and A still writes" member_writes "$userA" last-by-a
check "and B reads it" member_reads "$userB" last-by-a
check "the store and its journal keep the set-up's modes" \
  test "$(mode "$store_root/registry.db") $(mode "$store_root/registry.db-journal")" = "root:$group 664 root:$group 660"

[ $failures -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
