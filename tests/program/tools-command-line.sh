#!/usr/bin/env bash
# The administrator's tools on one convention: --help on stdout with exit 0, --version, a command
# line they do not understand refused with exit 2 and the usage on stderr, GNU long options in both
# forms (--server X, --server=X). Runs the real tools against a machine root of its own.
#   tests/program/tools-command-line.sh TQREG TQCONNFILE TQSIGN
set -u
tqreg=$1 tqconnfile=$2 tqsign=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/root/system"
export TQ_MACHINE_ROOT="$work/root"

failures=0
pass() { echo "ok   - $1"; }
fail() { echo "FAIL - $1"; failures=$((failures + 1)); }

# tool | arguments (split on blanks) | exit status | stream | pattern in that stream
cases=(
  "$tqreg|--help|0|out|^usage:"
  "$tqreg|-h|0|out|tqreg query"
  "$tqreg|--version|0|out|^tqreg [0-9]+\.[0-9]+"
  "$tqreg||2|err|usage:"
  "$tqreg|frob HKLM\\SOFTWARE|2|err|unknown operation frob"
  "$tqreg|query HKLM\\SOFTWARE /bogus|2|err|unknown argument: /bogus"
  "$tqreg|add HKLM\\SOFTWARE\\X /v|2|err|missing a value name after /v"
  "$tqconnfile|--help|0|out|^usage:"
  "$tqconnfile|--version|0|out|^tqconnfile [0-9]+\.[0-9]+"
  "$tqconnfile||2|err|usage:"
  "$tqconnfile|frob|2|err|unknown operation frob"
  "$tqconnfile|write --server h --bogus x|2|err|unknown argument --bogus"
  "$tqconnfile|write --server h|2|err|--login and --database are needed"
  "$tqconnfile|write --server|2|err|missing value after --server"
  "$tqconnfile|read --bogus|2|err|usage:"
  "$tqsign|--help|0|out|tqsign keygen"
  "$tqsign|--version|0|out|^tqsign [0-9]+\.[0-9]+"
  "$tqsign||2|err|usage:"
  "$tqsign|sign onlyone|2|err|usage:"
)
for c in "${cases[@]}"; do
  IFS='|' read -r tool args want stream pattern <<<"$c"
  name="$(basename "$tool") $args"
  read -r -a argv <<<"$args"
  "$tool" "${argv[@]}" >"$work/out" 2>"$work/err" </dev/null
  got=$?
  if [ "$got" != "$want" ]; then fail "$name: exit $got, expected $want"; cat "$work/err"; continue; fi
  if ! grep -qE -- "$pattern" "$work/$stream"; then fail "$name: no '$pattern' on std$stream"; cat "$work/$stream"; continue; fi
  pass "$name (exit $want, '$pattern')"
done

# Both forms of a long option mean the same: the file written with --opt=value reads back.
printf 'Secret;1\n' | "$tqconnfile" write --server=db.example,1433 --login=tqapp --database TQSUITE >"$work/out" 2>&1
if [ $? = 0 ] && "$tqconnfile" read >"$work/read" 2>&1 && grep -q 'db.example,1433' "$work/read" &&
   grep -q 'tqapp' "$work/read" && grep -q 'TQSUITE' "$work/read"; then
  pass "tqconnfile write --server=X --login=Y --database Z writes what read shows"
else
  fail "tqconnfile write with --opt=value"; cat "$work/out" "$work/read" 2>/dev/null
fi
if grep -q 'Secret;1' "$work/read"; then fail "tqconnfile read shows the password unasked"; else pass "tqconnfile read masks the password"; fi

[ $failures -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "all checks passed"
