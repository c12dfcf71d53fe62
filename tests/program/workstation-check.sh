#!/usr/bin/env bash
# tqmain --check as an administrator uses it on a workstation: run by an office user of the
# suite's group (made for this run, with a user outside the group, both removed again even on
# failure) against the SQL Server stand-in and a download location on loopback. First every item
# holds (exit 0); then each item is broken in turn on a machine root of its own, and the run must
# end with exit 1, name that item with its remedy, and flag nothing else. The database password
# never appears in anything the check writes.
# Runs on a display with a tray host (scripts/with-x11.sh --no-wm); starts a bare X server of its
# own for the case without one. Needs root to make the users.
#   tests/program/workstation-check.sh TQMAIN BUILD_DIR
set -u
tqmain=$1 build=$2
here=$(cd "$(dirname "$0")/../.." && pwd)
[ "$(id -u)" -eq 0 ] || { echo "skipped: needs root to make the users"; exit 77; }
[ -n "${DISPLAY:-}" ] || { echo "needs a display with a tray host (scripts/with-x11.sh)" >&2; exit 1; }
source "$here/scripts/demo-lib.sh"

tag="$$"
group="tqk$tag" member="tqkm$tag" outsider="tqko$tag"
work=$(mktemp -d)
bare_x=""
cleanup() {
  demo_stop
  [ -n "$bare_x" ] && kill "$bare_x" 2>/dev/null && wait "$bare_x" 2>/dev/null
  for u in "$member" "$outsider"; do id "$u" >/dev/null 2>&1 && userdel "$u"; done
  getent group "$group" >/dev/null && groupdel "$group"
  rm -rf "$work"
}
trap cleanup EXIT
groupadd --system "$group"
useradd --system --no-create-home --shell /usr/sbin/nologin -G "$group" "$member"
useradd --system --no-create-home --shell /usr/sbin/nologin "$outsider"
chmod 755 "$work"

failures=0
pass() { echo "ok   - $1"; }
fail() { echo "FAIL - $1"; failures=$((failures + 1)); }

# The servers: the stand-in with the demo's database, and the location with three folders: good/
# (every file signed), badsig/ (TQDLL.DLL changed after signing), and nothing at a closed port.
demo_start_standin "$work" "$build" || exit 1
reg="$build/tools/tqreg/tqreg"
sign="$build/tools/tqsign/tqsign"
mkdir -p "$work/served/good" "$work/served/badsig" "$work/keys"
"$sign" keygen "$work/keys/update.pub" "$work/keys/update.sec" >/dev/null
for f in TQOCX.OCX TQDLL.DLL TQRDO.DLL MainBack.jpg; do printf 'component %s\n' "$f" >"$work/served/good/$f"; done
"$sign" sign "$work/keys/update.sec" "$work"/served/good/* >/dev/null
cp "$work"/served/good/* "$work/served/badsig/"
printf 'changed after signing\n' >>"$work/served/badsig/TQDLL.DLL"
demo_start_location "$work" || exit 1
update_key=$(tail -n 1 "$work/keys/update.pub")
# A port nobody listens on: bound and released again.
closed_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

# A workstation as the set-up and the administrator's tools leave it: the machine root laid out
# for the group, the connection file written by root, the location and the update key provisioned.
provision() {
  local m=$1 password=${2:-$DEMO_DB_PASSWORD} server=${3:-127.0.0.1,$DEMO_DB_PORT}
  "$here/tools/tqsuite-setup/tqsuite-setup" --root "$m" --group "$group" >/dev/null || return 1
  printf '%s\n' "$password" | TQ_MACHINE_ROOT="$m" "$build/tools/tqconnfile/tqconnfile" write \
    --server "$server" --login "$DEMO_DB_LOGIN" --database "$DEMO_DB_NAME" >/dev/null || return 1
  # The set-up hands root's connection file to the group.
  "$here/tools/tqsuite-setup/tqsuite-setup" --root "$m" --group "$group" >/dev/null || return 1
  TQ_MACHINE_ROOT="$m" "$reg" add 'HKLM\SOFTWARE\Policies\TQCONF' /v REG_HTTPLOC /d "$DEMO_HTTP/good/" /f >/dev/null
  TQ_MACHINE_ROOT="$m" "$reg" add 'HKLM\SOFTWARE\Policies\TQCONF' /v REG_UPDATEKEY /d "$update_key" /f >/dev/null
}
policy() { TQ_MACHINE_ROOT="$1" "$reg" add 'HKLM\SOFTWARE\Policies\TQCONF' /v "$2" /d "$3" /f >/dev/null; }

# The breaks, one per case; each gets the case's machine root.
break_none() { :; }
break_no_location() { TQ_MACHINE_ROOT="$1" "$reg" delete 'HKLM\SOFTWARE\Policies\TQCONF' /v REG_HTTPLOC /f >/dev/null; }
break_no_connection_file() { rm "$1/system/TQCONF_NEW.DAT"; }
break_connection_file_open() { chmod 0666 "$1/system/TQCONF_NEW.DAT"; }
break_wrong_password() { rm -rf "$1"; provision "$1" 'not the password'; }
break_server_down() { rm -rf "$1"; provision "$1" "$DEMO_DB_PASSWORD" "127.0.0.1,$closed_port"; }
break_location_down() { policy "$1" REG_HTTPLOC "http://127.0.0.1:$closed_port/"; }
break_bad_signature() { policy "$1" REG_HTTPLOC "$DEMO_HTTP/badsig/"; }
break_bad_key() { policy "$1" REG_UPDATEKEY "not a key"; }
break_programs_closed() { chmod 0755 "$1/programs"; }
# The user breaks, not the machine: these set how the check is run.
break_outsider() { :; }
break_no_odbc_driver() { mkdir -p "$work/odbc-empty"; }
break_no_tray() {
  [ -n "$bare_x" ] && return 0
  Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp -noreset 3>"$work/bare.display" 2>"$work/bare.log" &
  bare_x=$!
  local i
  for i in $(seq 1 200); do [ -s "$work/bare.display" ] && break; sleep 0.05; done
  [ -s "$work/bare.display" ]
}
break_no_display() { :; }
break_display_gone() { :; }

# The check as the case's user sees it, with the environment the case asks for.
run_check() {
  local name=$1 m=$2 user=$member envs=(DISPLAY="$DISPLAY")
  case "$name" in
    outsider) user=$outsider ;;
    no_odbc_driver) envs+=(ODBCSYSINI="$work/odbc-empty" ODBCINSTINI=odbcinst.ini) ;;
    no_tray) envs=(DISPLAY=":$(head -n1 "$work/bare.display")") ;;
    no_display) envs=() ;;
    display_gone) envs=(DISPLAY=":$closed_port") ;;
  esac
  runuser -u "$user" -- env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work" TQ_MACHINE_ROOT="$m" "${envs[@]}" \
    timeout 60 "$tqmain" --check >"$work/$name.out" 2>"$work/$name.err"
  echo $? >"$work/$name.rc"
}

# name | exit | problems flagged | a line that must be there (extended regular expression)
cases=(
  "none|0|0|^모두 확인했습니다\.$"
  "no_location|1|1|^\[문제\] 설정 REG_HTTPLOC: 구성 요소를 받을 곳이 설정되어 있지 않아 .* → 할 일: tqreg add 'HKLM\\\\SOFTWARE\\\\Policies\\\\TQCONF' /v REG_HTTPLOC"
  "no_connection_file|1|2|^\[문제\] 연결 파일 .*/system/TQCONF_NEW\.DAT: 연결 파일이 없습니다 → 할 일: 관리자가 tqconnfile write"
  "connection_file_open|1|2|^\[문제\] 연결 파일 .*: 연결 정보 파일을 사용할 수 없습니다: .* 다른 사용자가 바꿀 수 있는 파일입니다\. → 할 일: 관리자가 tqsuite-setup 또는 tqconnfile"
  "wrong_password|1|1|^\[문제\] 데이터베이스 로그인: 서버가 연결 파일의 계정으로 로그인을 거부했습니다 \(SQLSTATE [0-9A-Z]+, 오류 18456\) → 할 일: "
  "server_down|1|1|^\[문제\] 데이터베이스 로그인: 서버에 로그인하지 못했습니다 \(15초 안에\) \(SQLSTATE [0-9A-Z]+, 오류 [0-9]+\) → 할 일: 연결 파일의 서버 이름과 포트"
  "location_down|1|4|^\[문제\] 구성 요소 TQOCX\.OCX: 받을 곳에서 받지 못했습니다 \(연결 10초, 느린 전송 30초, 전체 600초\) → 할 일: REG_HTTPLOC"
  "bad_signature|1|1|^\[문제\] 구성 요소 TQDLL\.DLL: TQDLL\.DLL: .*서명.* → 할 일: 받을 곳의 파일을 업데이트 키의 비밀 키로 다시 서명하십시오"
  "bad_key|1|4|^\[문제\] 구성 요소 MainBack\.jpg: 업데이트 키\(REG_UPDATEKEY\)가 올바르지 않습니다\. → 할 일: tqreg add .* /v REG_UPDATEKEY"
  "programs_closed|1|1|^\[문제\] 프로그램 폴더 .*/programs: 이 사용자가 이 폴더에 쓸 수 없어 .* → 할 일: "
  "outsider|1|5|^\[문제\] 사용자 그룹: 이 사용자는 '$group' 그룹에 없어 .* → 할 일: 관리자가 이 사용자를 그룹에 넣은 뒤\(usermod -aG $group 사용자이름\)"
  "no_odbc_driver|1|2|^\[문제\] ODBC 드라이버 FreeTDS: ODBC 드라이버 관리자\(unixODBC\)에 이 드라이버가 등록되어 있지 않습니다 → 할 일: apt-get install tdsodbc"
  "no_tray|1|1|^\[문제\] 트레이: 디스플레이 :[0-9]+에 알림 영역\(시스템 트레이\)을 맡은 프로그램이 없습니다 → 할 일: "
  "no_display|1|1|^\[문제\] 트레이: 디스플레이가 없어\(DISPLAY가 비어 있음\) .* → 할 일: 사용자의 데스크톱 세션에서"
  "display_gone|1|1|^\[문제\] 트레이: 디스플레이 :[0-9]+에 연결하지 못했습니다 \(5초 안에\) → 할 일: "
)

for row in "${cases[@]}"; do
  IFS='|' read -r name want_rc want_problems want_line <<<"$row"
  m="$work/m-$name"
  if ! provision "$m" || ! "break_$name" "$m"; then fail "$name: the workstation could not be prepared"; continue; fi
  run_check "$name" "$m"
  out="$work/$name.out"
  rc=$(cat "$work/$name.rc")
  problems=$(grep -c '^\[문제\] ' "$out")
  ok=1
  [ "$rc" = "$want_rc" ] || { fail "$name: exit $rc, expected $want_rc"; ok=0; }
  [ "$problems" = "$want_problems" ] || { fail "$name: $problems items flagged, expected $want_problems"; ok=0; }
  grep -qE "$want_line" "$out" || { fail "$name: no line matching: $want_line"; ok=0; }
  # Every line is an item with its verdict, or the closing count.
  if grep -vqE '^\[(확인|문제)\] [^:]+: |^(모두 확인했습니다\.|문제가 [0-9]+개 있습니다\.)$' "$out"; then
    fail "$name: a line without a verdict"; ok=0
  fi
  if grep -qF "$DEMO_DB_PASSWORD" "$out" "$work/$name.err"; then fail "$name: the database password was written"; ok=0; fi
  if [ $ok = 1 ]; then pass "$name (exit $rc, $problems flagged)"; else sed 's/^/    /' "$out" "$work/$name.err"; fi
done

# The check changes nothing it looks at: the installed folders stay as they were.
if [ -n "$(find "$work/m-none/system" "$work/m-none/programs" -type f ! -name TQCONF_NEW.DAT)" ]; then
  fail "the check left files in the system or program folder"
else
  pass "the check left nothing in the system and program folders"
fi
if compgen -G "/tmp/tqcheck-*" >/dev/null && [ -n "$(find /tmp -maxdepth 1 -name 'tqcheck-*' -user "$member")" ]; then
  fail "the check left its scratch folder behind"
else
  pass "the check removed its scratch folder"
fi

[ $failures = 0 ] && echo "all passed" || echo "$failures failed"
[ $failures = 0 ]
