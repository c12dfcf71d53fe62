# Shared by scripts/run.sh and the end-to-end test: lays out an embedded demo in one folder of its
# own and starts its servers. Nothing outside that folder is touched; everything started is
# remembered by process id and stopped by demo_stop.
#
#   source scripts/demo-lib.sh
#   demo_prepare DEMO_DIR BUILD_DIR     # sets DEMO_* variables, starts the stand-in and the HTTP location
#   ...
#   demo_stop

DEMO_PIDS=()
DEMO_DB_LOGIN=tqapp
DEMO_DB_PASSWORD='Demo;Pass"1'
DEMO_DB_NAME=TQSUITE
DEMO_PROGRAMS=(TQMis.exe TQSALE.exe TQPay.exe TQAcc.exe TQCfg.exe)

demo_stop() {
  local p
  for p in "${DEMO_PIDS[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${DEMO_PIDS[@]}"; do wait "$p" 2>/dev/null; done
  DEMO_PIDS=()
}

# Waits (up to about 10 s) for a file to hold a line, then prints its first line.
_demo_first_line() {
  local f=$1 i
  for i in $(seq 1 200); do
    if [ -s "$f" ]; then head -n1 "$f"; return 0; fi
    sleep 0.05
  done
  return 1
}

demo_prepare() {
  local demo=$1 build=$2 repo
  repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  DEMO_DIR=$demo
  DEMO_BUILD=$build
  rm -rf "$demo"
  mkdir -p "$demo"/{machine/system,machine/programs,served,logs,db,keys}
  chmod 700 "$demo/keys"
  # As an installed workstation: the machine root laid out by the set-up command for a group of
  # the suite's users (DEMO_GROUP), the demo's folders open for them to read.
  if [ -n "${DEMO_GROUP:-}" ]; then
    chmod 755 "$demo"
    "$repo/tools/tqsuite-setup/tqsuite-setup" --root "$demo/machine" --group "$DEMO_GROUP" >/dev/null
  fi

  # The program, installed into the demo; the suite's programs are fetched into the machine
  # root's programs/, never beside it.
  cmake --install "$build" --prefix "$demo/app" >/dev/null
  # DEMO_INSTALLED_PROGRAM: the program the package installed (/usr/bin/tqmain) walks the road.
  DEMO_PROGRAM="${DEMO_INSTALLED_PROGRAM:-$demo/app/bin/tqmain}"
  DEMO_PROGRAM_FOLDER="$demo/machine/programs"

  export TQ_MACHINE_ROOT="$demo/machine"

  demo_start_standin "$demo" "$build" || return 1

  # The download location: the three components, the start-up picture and the five suite
  # programs, each signed with the demo's update key.
  "$build/tools/tqsign/tqsign" keygen "$demo/keys/update.pub" "$demo/keys/update.sec" >/dev/null
  local f
  for f in TQOCX.OCX TQDLL.DLL TQRDO.DLL; do
    printf 'demo component %s, built %s\n' "$f" "$(date -u +%FT%TZ)" > "$demo/served/$f"
  done
  if command -v convert >/dev/null 2>&1 && convert "$repo/resources/art/startup.png" "$demo/served/MainBack.jpg" 2>/dev/null; then :; else
    cp "$repo/resources/art/startup.png" "$demo/served/MainBack.jpg"
  fi
  # The workstation already holds two of the components as the server has them; TQOCX.OCX is
  # new on the server, so the first start fetches it and restarts.
  cp -p "$demo/served/TQDLL.DLL" "$demo/served/TQRDO.DLL" "$demo/machine/system/"
  for f in "${DEMO_PROGRAMS[@]}"; do cp "$demo/app/demo/tqdemoprogram" "$demo/served/$f"; done
  # Each file gets FILE.minisig beside it, naming the file and the time of signing.
  "$build/tools/tqsign/tqsign" sign "$demo/keys/update.sec" "$demo"/served/* >/dev/null

  demo_start_location "$demo" || return 1

  # The workstation: the connection file and the provisioned settings.
  printf '%s\n' "$DEMO_DB_PASSWORD" | "$build/tools/tqconnfile/tqconnfile" write \
      --server "127.0.0.1,$DEMO_DB_PORT" --login "$DEMO_DB_LOGIN" --database "$DEMO_DB_NAME" >/dev/null
  local reg="$build/tools/tqreg/tqreg"
  "$reg" add 'HKLM\SOFTWARE\Policies\TQCONF' /v REG_HTTPLOC /d "$DEMO_HTTP" /f >/dev/null
  "$reg" add 'HKLM\SOFTWARE\Policies\TQCONF' /v REG_APPLOC /d "$demo/app/bin" /f >/dev/null
  # The update key: the public key file's base64 line.
  "$reg" add 'HKLM\SOFTWARE\Policies\TQCONF' /v REG_UPDATEKEY /d "$(tail -n 1 "$demo/keys/update.pub")" /f >/dev/null

  demo_start_printers "$demo"
}

# The suite's database in the stand-in (the Linux build's tqstandin), seeded with the demo's users:
# its data in DEMO_DIR/db, its port in DEMO_DB_PORT.
demo_start_standin() {
  local demo=$1 build=$2
  mkdir -p "$demo"/{db,keys,logs}
  printf '%s\n' "$DEMO_DB_PASSWORD" > "$demo/keys/db-password"
  "$build/standin/tqstandin" --port 0 --db "$demo/db/suite.db" --create-with-seed \
      --login "$DEMO_DB_LOGIN" --password-file "$demo/keys/db-password" --database "$DEMO_DB_NAME" \
      > "$demo/logs/standin.port" 2> "$demo/logs/standin.log" &
  DEMO_PIDS+=($!)
  DEMO_DB_PORT=$(_demo_first_line "$demo/logs/standin.port") || { echo "demo: the stand-in did not start" >&2; cat "$demo/logs/standin.log" >&2; return 1; }
}

# The download location: DEMO_DIR/served over HTTP on a free loopback port (DEMO_HTTP).
demo_start_location() {
  local demo=$1 line
  python3 -u -m http.server --bind 127.0.0.1 --directory "$demo/served" 0 \
      > "$demo/logs/http.out" 2> "$demo/logs/http.log" &
  DEMO_PIDS+=($!)
  line=$(_demo_first_line "$demo/logs/http.out") || { echo "demo: the HTTP location did not start" >&2; return 1; }
  DEMO_HTTP_PORT=$(sed -E 's/.* port ([0-9]+).*/\1/' <<<"$line")
  DEMO_HTTP="http://127.0.0.1:$DEMO_HTTP_PORT"
}

demo_print_users() {
  cat <<'USERS'
Demo users (user ID / password):
  admin  / admin123    관리자
  hong   / Hong!2024   홍길동
  leeyh  / ddong       이똠희
USERS
}

# A print server of the demo's own (when cupsd is installed): configuration, spool and logs in the
# demo folder, a free loopback port, three queues. The program lists them in the printer dialog.
demo_start_printers() {
  local demo=$1 d port i
  [ -x /usr/sbin/cupsd ] && [ -x /usr/sbin/lpadmin ] || return 0
  d="$demo/cups"
  mkdir -p "$d"/{spool/tmp,cache,state,log}
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  cat > "$d/cups-files.conf" <<CONF
User lp
Group lp
SystemGroup root
ServerRoot $d
RequestRoot $d/spool
TempDir $d/spool/tmp
CacheDir $d/cache
StateDir $d/state
AccessLog $d/log/access_log
ErrorLog $d/log/error_log
PageLog $d/log/page_log
FileDevice Yes
CONF
  cat > "$d/cupsd.conf" <<CONF
Listen 127.0.0.1:$port
Browsing No
WebInterface No
DefaultAuthType None
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
CONF
  /usr/sbin/cupsd -f -c "$d/cupsd.conf" -s "$d/cups-files.conf" > "$d/log/cupsd.out" 2>&1 &
  DEMO_PIDS+=($!)
  export CUPS_SERVER="127.0.0.1:$port"
  for i in $(seq 1 200); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.05
  done
  /usr/sbin/lpadmin -p Front_Receipt -E -v "file:///dev/null" -m drv:///sample.drv/epson9.ppd >/dev/null 2>&1 || true
  /usr/sbin/lpadmin -p Office_Laser -E -v "socket://127.0.0.1:9100" -m drv:///sample.drv/laserjet.ppd >/dev/null 2>&1 || true
  /usr/sbin/lpadmin -p Accounting_Color -E -v "file:///dev/null" -m drv:///sample.drv/generic.ppd >/dev/null 2>&1 || true
}
