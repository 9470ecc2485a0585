# Shared by the scripts that run the Windows programs under Wine (sourced, not run):
# the private prefix in $BUILD/wineprefix and one detached wineserver.
#
# The sourcing script sets BUILD (the mingw build folder) and HERE (scripts/wine), defines
# log and die, and exports WINEPREFIX=$BUILD/wineprefix, WINEARCH, WINEDEBUG and LC_ALL.
#
# prepare_prefix makes the prefix once: crash debugger off (a crash must fail its test), the
# Wine fonts installed, the Japanese dialog fonts mapped to IPAPGothic, windows without a
# window manager. start_server starts the persistent server and warms it up so that no Wine
# helper process keeps the caller's output pipes open; stop_server ends it.

# Wine processes run with all three standard streams detached, or they would keep the
# caller's pipes open.
detached() { "$@" </dev/null >/dev/null 2>&1; }

stop_server() { detached wineserver -k || true; detached wineserver -w || true; }

prefix_settings() {
  cat <<'EOF'
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\AeDebug]
"Debugger"=""
"Auto"="1"

[HKEY_LOCAL_MACHINE\Software\Wow6432Node\Microsoft\Windows NT\CurrentVersion\AeDebug]
"Debugger"=""
"Auto"="1"

[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]
"ＭＳ Ｐゴシック"="IPAPGothic"
"MS Gothic"="IPAPGothic"
"MS UI Gothic"="IPAPGothic"

[HKEY_CURRENT_USER\Software\Wine\X11 Driver]
"Decorated"="N"
"Managed"="N"
EOF
}

prefix_key() {
  { prefix_settings; dpkg-query -W -f='${Version}\n' wine64 fonts-wine 2>/dev/null || true; } |
    sha256sum | cut -d' ' -f1
}

# Makes the prefix unless an identical one is already there.
prepare_prefix() {
  local key stamp=$WINEPREFIX/.rvconv-prefix
  key=$(prefix_key)
  [[ -f $stamp && $(<"$stamp") == "$key" ]] && return 0

  log "creating the Wine prefix $WINEPREFIX"
  stop_server
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  # No Mono or Gecko: Debian ships neither, and wineboot would offer to download them.
  WINEDLLOVERRIDES="mscoree,mshtml=" detached wine wineboot -i ||
    die "wineboot -i could not create the prefix $WINEPREFIX (exit $?)"
  detached wineserver -w || true

  local fonts=$WINEPREFIX/drive_c/windows/Fonts
  [[ -d $fonts ]] || die "wineboot did not create $fonts"
  cp /usr/share/wine/fonts/* "$fonts"/

  # A UTF-16 registry file keeps the Japanese value name intact whatever the locale.
  prefix_settings | sed 's/$/\r/' | iconv -f UTF-8 -t UTF-16 >"$WINEPREFIX/drive_c/rvconv-prefix.reg"
  detached wine regedit /S 'C:\rvconv-prefix.reg' || die "regedit could not import the prefix settings (exit $?)"
  detached wineserver -w || true
  rm -f "$WINEPREFIX/drive_c/rvconv-prefix.reg"

  grep -q '^"Debugger"=""' "$WINEPREFIX/system.reg" || die "could not switch off the crash debugger"
  [[ $(grep -c '="IPAPGothic"' "$WINEPREFIX/user.reg") -eq 3 ]] || die "could not set the font replacements"
  printf '%s\n' "$key" >"$stamp"
}

build_warmup() {
  local exe=$BUILD/wine-warmup.exe
  if [[ ! -f $exe || $HERE/warmup.c -nt $exe ]]; then
    x86_64-w64-mingw32-gcc-posix -O2 -s -mwindows -Wall -Wextra -o "$exe" "$HERE/warmup.c"
  fi
  printf '%s\n' "$exe"
}

start_server() {
  local warmup
  warmup=$(build_warmup)
  stop_server
  detached wineserver -p
  detached wine "$warmup" || die "Wine could not run $warmup"
}
