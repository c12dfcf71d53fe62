#!/usr/bin/env bash
# The package road, as an administrator meets the package: builds tqsuite_<version>_<arch>.deb,
# checks what it holds (the product only, binaries stripped) and what it depends on, installs it
# with apt from the file (no download: the run-time packages are already here), checks the
# machine root and the group it laid out and the installed commands, walks the whole road with the
# installed program as a member of the group tqsuite, then removes the package (the machine root
# stays), purges it (still kept) and removes what the run made.
#
#   bash scripts/package-road.sh [WORK_DIR]     as root; CI runs it as a leg of its own
#
# The machine is left as it was found: the package, /var/lib/tqsuite, the group tqsuite and the
# run's user are removed again in a trap, also on failure, when they were not there before. It
# refuses to run where the package or /var/lib/tqsuite is already there. Only this road uses the
# group name tqsuite (the other roads give the set-up a group of their own).
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
machine_root=/var/lib/tqsuite
group=tqsuite

[ "$(id -u)" -eq 0 ] || { echo "package-road: needs root (it installs a package and makes a user)" >&2; exit 2; }
if dpkg-query -W -f='${Status}' tqsuite 2>/dev/null | grep -q 'installed'; then
  echo "package-road: the package tqsuite is installed on this machine; the road would replace it" >&2
  exit 2
fi
if [ -e "$machine_root" ]; then
  echo "package-road: $machine_root exists (a workstation's data?); the road needs a machine without it" >&2
  exit 2
fi

made_work=0
if [ $# -ge 1 ]; then work=$1; else work=$(mktemp -d /tmp/tqpackage-road-XXXXXX); made_work=1; fi
mkdir -p "$work"
work=$(cd "$work" && pwd)
chmod 755 "$work"  # the group's member walks the road in a folder below it
had_group=0
getent group "$group" >/dev/null && had_group=1
member="tqpk$$"
apt_opts=(-y -q --no-install-recommends -o DPkg::Lock::Timeout=300)

cleanup() {
  if dpkg-query -W -f='${Status}' tqsuite 2>/dev/null | grep -q 'installed\|config-files'; then
    DEBIAN_FRONTEND=noninteractive apt-get purge "${apt_opts[@]}" tqsuite >/dev/null 2>&1
  fi
  id "$member" >/dev/null 2>&1 && userdel "$member"
  rm -rf "$machine_root"
  [ $had_group = 0 ] && getent group "$group" >/dev/null && groupdel "$group"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

failures=0
pass() { printf 'ok    %s\n' "$*"; }
fail() { printf 'FAIL  %s\n' "$*"; failures=$((failures + 1)); }
check() { local what=$1; shift; if "$@"; then pass "$what"; else fail "$what"; fi; }
started=$SECONDS
lap() { printf -- '--- %s (%ds)\n' "$1" $((SECONDS - started)); }

# ---- 1. Build ----------------------------------------------------------------------------------
lap "building the package"
build=${TQ_PACKAGE_BUILD_DIR:-$here/build-package}
deb=$(TQ_PACKAGE_BUILD_DIR="$build" bash "$here/scripts/package.sh" "$work" | tail -n1)
[ -f "$deb" ] || { echo "package-road: no package was built" >&2; exit 1; }
version=$(dpkg-deb -f "$deb" Version)
arch=$(dpkg --print-architecture)
check "the package is named tqsuite_<version>_<arch>.deb" test "$(basename "$deb")" = "tqsuite_${version}_${arch}.deb"

# ---- 2. What the package holds -----------------------------------------------------------------
lap "checking the package"
expected=(
  ./etc/xdg/autostart/tqmain.desktop
  ./usr/bin/tqconnfile ./usr/bin/tqmain ./usr/bin/tqreg ./usr/bin/tqsign
  ./usr/lib/tqsuite/libtqdownload.so ./usr/lib/tqsuite/libtqprinters.so
  ./usr/sbin/tqsuite-setup
  ./usr/share/applications/tqmain.desktop
  ./usr/share/man/man1/tqconnfile.1.gz ./usr/share/man/man1/tqmain.1.gz ./usr/share/man/man1/tqreg.1.gz
  ./usr/share/man/man1/tqsign.1.gz ./usr/share/man/man8/tqsuite-setup.8.gz
)
for size in 16 22 24 32 48 64 128 256; do expected+=("./usr/share/icons/hicolor/${size}x${size}/apps/tqmain.png"); done
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort >"$work/files"
printf '%s\n' "${expected[@]}" | sort >"$work/files.expected"
if diff -u "$work/files.expected" "$work/files" >"$work/files.diff"; then
  pass "the package holds exactly the program, its plugins, the tools, the set-up, man pages, entries and icons"
else
  fail "the package's files differ from the product's list:"; cat "$work/files.diff"
fi
check "no stand-in, demo program or artwork tool in the package" \
  bash -c "! grep -qE 'tqstandin|tqdemoprogram|tqartwork|/demo/' '$work/files'"
rm -rf "$work/x" && dpkg-deb -x "$deb" "$work/x"
for b in usr/bin/tqmain usr/bin/tqreg usr/bin/tqconnfile usr/bin/tqsign usr/lib/tqsuite/libtqdownload.so usr/lib/tqsuite/libtqprinters.so; do
  check "$b is stripped" bash -c "file -b '$work/x/$b' | grep -q ', stripped'"
done
check "the set-up command is the shell script, executable" test -x "$work/x/usr/sbin/tqsuite-setup"
if command -v desktop-file-validate >/dev/null; then
  check "the menu entry is a valid desktop entry" desktop-file-validate "$work/x/usr/share/applications/tqmain.desktop"
  check "the autostart entry is a valid desktop entry" desktop-file-validate "$work/x/etc/xdg/autostart/tqmain.desktop"
fi
check "the menu entry has a Korean name and comment" \
  bash -c "grep -q '^Name\[ko\]=' '$work/x/usr/share/applications/tqmain.desktop' && grep -q '^Comment\[ko\]=' '$work/x/usr/share/applications/tqmain.desktop'"
# Qt names the windows' class after the program: the menu entry must say the same.
check "StartupWMClass is the windows' WM_CLASS (tqmain)" grep -qx 'StartupWMClass=tqmain' "$work/x/usr/share/applications/tqmain.desktop"
check "the autostart entry waits for the panel" grep -qx 'X-GNOME-Autostart-Phase=Applications' "$work/x/etc/xdg/autostart/tqmain.desktop"
if command -v man >/dev/null; then
  for page in "$work"/x/usr/share/man/man*/*.gz; do
    check "$(basename "$page") renders without warnings" \
      bash -c "out=\$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l '$page' 2>&1 >/dev/null); [ -z \"\$out\" ] || { echo \"\$out\"; false; }"
  done
fi
check "the autostart entry is a conffile" bash -c "dpkg-deb -I '$deb' conffiles | grep -qx /etc/xdg/autostart/tqmain.desktop"
check "postinst and postrm are in the package" bash -c "dpkg-deb -I '$deb' | grep -q ' postinst' && dpkg-deb -I '$deb' | grep -q ' postrm'"

dpkg-deb -f "$deb" Depends >"$work/depends"
echo "Depends: $(cat "$work/depends")"
tr ',' '\n' <"$work/depends" | sed -E 's/^ *//; s/ *\(.*//; s/ *\|.*//' | sort -u >"$work/depends.names"
# From the shared libraries (dpkg-shlibdeps), and what the program needs at run time that no link
# shows (the ODBC driver, the font, the translation, the browser opener, ...).
# The downloads' libcurl is built into their plugin (scripts/lean-curl.sh): the package needs GnuTLS
# and libidn2 under it, and no libcurl package with the TLS, SSH, LDAP and Kerberos libraries that
# come with one.
for p in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libodbc2 libgnutls30 libidn2-0 libsqlite3-0 \
  libsodium23 libcups2 libxcb1 tdsodbc unixodbc odbcinst fonts-nanum qt6-translations-l10n xdg-utils \
  ca-certificates passwd; do
  check "Depends names $p" grep -qx "$p" "$work/depends.names"
done
check "Depends names no libcurl package" bash -c "! grep -q '^libcurl' '$work/depends.names'"
check "Depends names no build or test package" \
  bash -c "! grep -qE -- '-dev$|^(build-essential|cmake|ninja-build|xvfb|trayer|openbox|xdotool|libgtest|googletest)' '$work/depends.names'"

# ---- 3. Installing it as the administrator does -------------------------------------------------
lap "installing the package"
dpkg-query -W -f='${Package}\n' | sort >"$work/installed.before"
# Every package it depends on is already on this machine (scripts/deps.sh): apt installs the
# package alone and fetches nothing.
apt-get install --simulate "${apt_opts[@]}" "$deb" 2>&1 | grep '^Inst ' >"$work/apt-simulate.log"
check "apt would install the package alone (no dependency to fetch)" \
  test "$(awk '{print $2}' "$work/apt-simulate.log" | tr '\n' ' ')" = "tqsuite "
if DEBIAN_FRONTEND=noninteractive apt-get install "${apt_opts[@]}" "$deb" >"$work/apt-install.log" 2>&1; then
  pass "apt-get install ./$(basename "$deb")"
else
  fail "apt-get install of the package"; tail -n 30 "$work/apt-install.log"; exit 1
fi
dpkg-query -W -f='${Package}\n' | sort >"$work/installed.after"
check "apt installed the package and nothing else" \
  test "$(comm -13 "$work/installed.before" "$work/installed.after" | tr '\n' ' ')" = "tqsuite "

# The machine root and the group, as tqsuite-setup lays them out.
layout_ok() {
  local want
  while read -r path want; do
    [ "$(stat -c '%U:%G %a' "$machine_root$path" 2>/dev/null)" = "$want" ] || { echo "  $machine_root$path: $(stat -c '%U:%G %a' "$machine_root$path" 2>&1), expected $want"; return 1; }
  done <<EOF
/. root:$group 2755
/registry.db root:$group 664
/registry.db-journal root:$group 660
/policy.db root:root 644
/system root:$group 2775
/programs root:$group 2775
EOF
}
check "the group $group exists (a system group)" bash -c "gid=\$(getent group $group | cut -d: -f3) && [ \"\$gid\" -lt 1000 ]"
check "the installation laid out $machine_root as the set-up does" layout_ok
check "running the set-up again changes nothing" \
  bash -c "! tqsuite-setup | grep -qE '^  (made|repaired)'"
check "tqmain is the installed /usr/bin/tqmain" test "$(command -v tqmain)" = /usr/bin/tqmain
check "tqmain --version answers without a display" \
  bash -c "[ \"\$(env -u DISPLAY -u WAYLAND_DISPLAY tqmain --version)\" = 'tqmain $version' ]"
check "tqmain --help answers without a display" bash -c "env -u DISPLAY -u WAYLAND_DISPLAY tqmain --help | grep -q '^usage: tqmain'"
for tool in tqreg tqconnfile tqsign tqsuite-setup; do
  check "$tool --help works" bash -c "$tool --help | grep -qi usage"
done
for tool in tqreg tqconnfile tqsign; do
  check "$tool --version says the package's version" bash -c "[ \"\$($tool --version)\" = '$tool $version' ]"
done
check "every shared library of the installed program is found" bash -c "! ldd /usr/bin/tqmain | grep -q 'not found'"
check "the FreeTDS ODBC driver is registered with unixODBC" bash -c "odbcinst -q -d -n FreeTDS >/dev/null"
check "Qt's Korean translation is there" test -f /usr/share/qt6/translations/qtbase_ko.qm
if command -v man >/dev/null; then
  check "man finds the installed pages" bash -c "man -w tqmain >/dev/null && man -w 8 tqsuite-setup >/dev/null"
fi

# ---- 4. The whole road with the installed program, as a member of the group --------------------
lap "the whole road with the installed program"
useradd --system --no-create-home --shell /usr/sbin/nologin -G "$group" "$member"
DEMO_GROUP="$group" DEMO_AS_USER="$member" DEMO_INSTALLED_PROGRAM=/usr/bin/tqmain \
  "$here/scripts/with-x11.sh" "$here/scripts/demo-road.sh" "$build" "$work/screenshots" "$work/demo" >"$work/road.log" 2>&1
road=$?
sed 's/^/  /' "$work/road.log"
check "the whole road passes with /usr/bin/tqmain run by a member of $group" test $road = 0

# ---- 5. Upgrading, removing and purging ---------------------------------------------------------
lap "upgrading, removing and purging the package"
tqreg add 'HKLM\SOFTWARE\Policies\TQCONF' /v REG_HTTPLOC /d http://kept.example/tq/ /f >/dev/null
chmod 0666 "$machine_root/registry.db"  # wrong: the set-up of the next installation repairs it
if DEBIAN_FRONTEND=noninteractive apt-get install --reinstall "${apt_opts[@]}" "$deb" >"$work/apt-reinstall.log" 2>&1; then
  pass "the package installs again over itself (as an upgrade does)"
else
  fail "apt-get install --reinstall"; tail -n 20 "$work/apt-reinstall.log"
fi
check "the installation repaired the store's mode and said so" grep -q "repaired $machine_root/registry.db" "$work/apt-reinstall.log"
check "the layout is in place after the new installation" layout_ok
check "what the administrator provisioned is kept over the new installation" \
  bash -c "tqreg query 'HKLM\SOFTWARE\Policies\TQCONF' /v REG_HTTPLOC | grep -q kept.example"
if DEBIAN_FRONTEND=noninteractive apt-get remove "${apt_opts[@]}" tqsuite >"$work/apt-remove.log" 2>&1; then
  pass "apt-get remove tqsuite"
else
  fail "apt-get remove tqsuite"; tail -n 20 "$work/apt-remove.log"
fi
check "the program and the tools are gone" bash -c "[ ! -e /usr/bin/tqmain ] && [ ! -e /usr/bin/tqreg ] && [ ! -e /usr/sbin/tqsuite-setup ]"
check "the machine root is kept, as laid out" layout_ok
check "the key store keeps what the administrator provisioned" \
  grep -qa kept.example "$machine_root/policy.db"
check "the group is kept" bash -c "getent group $group >/dev/null"
check "the autostart entry stays until the purge (a conffile)" test -f /etc/xdg/autostart/tqmain.desktop
if DEBIAN_FRONTEND=noninteractive apt-get purge "${apt_opts[@]}" tqsuite >"$work/apt-purge.log" 2>&1; then
  pass "apt-get purge tqsuite"
else
  fail "apt-get purge tqsuite"; tail -n 20 "$work/apt-purge.log"
fi
check "the purge removes the autostart entry" test ! -e /etc/xdg/autostart/tqmain.desktop
check "the purge keeps the machine root and the key store" layout_ok
check "the purge says what it kept and how to remove it" grep -q "rm -rf $machine_root; groupdel $group" "$work/apt-purge.log"
check "dpkg knows nothing more of tqsuite" bash -c "! dpkg-query -W tqsuite >/dev/null 2>&1"

lap "done"
if [ $failures -gt 0 ]; then echo "$failures check(s) failed (work folder: $work)"; exit 1; fi
[ $made_work = 1 ] && rm -rf "$work"
echo "package road passed ($((SECONDS - started)) s)"
