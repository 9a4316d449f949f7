#!/usr/bin/env bash
# Fails when an include points the wrong way between the layers:
#   client/engine/  includes nothing of the desktop shell (quorvanta/ui/, client/ui)
#   client/machine/ and client/sync/ include nothing of the engine or the shell
#   async/          includes nothing of types (quorvanta/types/)
#   types/          stays pure: no Asio, no quorvanta/async, quorvanta/logging or
#                   quorvanta/net, no socket headers (<sys/socket.h>, <netinet/...>)
#   base/           includes no other quorvanta library
#   capture-engine/, display-capture/ and client/remote/ include nothing of
#                   the layers above them, nor X11 (platform/ reads the screen)
# and when a log target of the program's own code (not its tests) leaves the
# one naming scheme: the engine logs under quorvanta_client::..., the shell
# under quorvanta_client_ui::..., the transport under quorvanta_types::...;
# the webview layer, "ui" (the page's forwarded lines), "boot" and the
# components that name their own ("geometry_guard", "client_update") besides.
# Usage: check-layout.sh [source folder]   (default: the checkout this script is in)
set -uo pipefail
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
cd "$root" || exit 2

failed=0
# rule <folder> <what is refused> <extended regex on the include's target> [allowed]
rule() {
  local folder="$1" what="$2" pattern="$3" allowed="${4:-}"
  [ -d "$folder" ] || return 0
  local hits
  hits=$(grep -rnE --include='*.cpp' --include='*.hpp' --include='*.h' --include='*.cc' --include='*.ipp' \
    "^[[:space:]]*#[[:space:]]*include[[:space:]]*[<\"]($pattern)" "$folder")
  if [ -n "$allowed" ] && [ -n "$hits" ]; then
    hits=$(echo "$hits" | grep -vE "#[[:space:]]*include[[:space:]]*[<\"]($allowed)" || true)
  fi
  if [ -n "$hits" ]; then
    echo "layout: $folder must not include $what:"
    echo "$hits" | sed 's/^/  /'
    failed=1
  fi
}

rule client/engine "the desktop shell" 'quorvanta/ui/|[^">]*client/ui/'
rule client/machine "the engine or the desktop shell" 'quorvanta/engine/|quorvanta/ui/|quorvanta/sync/'
rule client/sync "the engine or the desktop shell" 'quorvanta/engine/|quorvanta/ui/'
rule async "types" 'quorvanta/types/'
rule types "socket, runtime or logging code" \
  'asio\.hpp|asio/|quorvanta/async/|quorvanta/logging/|quorvanta/net/|sys/socket\.h|netinet/'
rule base "another quorvanta library" 'quorvanta/' 'quorvanta/base/'
rule capture-engine "the client's layers or X11" 'quorvanta/(engine|ui|machine|sync|remote|display_capture)/|X11/|xcb/'
rule display-capture "the client's layers or X11" 'quorvanta/(engine|ui|machine|sync|remote|capture)/|X11/|xcb/'
rule client/remote "the engine, the desktop shell or X11" 'quorvanta/(engine|ui|machine|sync)/|X11/|xcb/'

targets=$(grep -rnoE --include='*.cpp' --include='*.hpp' \
  '(Target[A-Za-z]* = |QV_LOG_[A-Z]+\()"[^"]*"' \
  base async types net stores logging platform capture-engine display-capture client tests/support 2>/dev/null |
  grep -v '/tests/' | grep -v '^client/ui/web/' |
  grep -vE '"(quorvanta_client::[^"]+|quorvanta_client_ui::[^"]+|quorvanta_types::[^"]+|webview|webview::[^"]+|ui|boot|geometry_guard|client_update)"$' || true)
engine_targets=$(grep -rnoE --include='*.cpp' --include='*.hpp' '(Target[A-Za-z]* = |QV_LOG_[A-Z]+\()"quorvanta_client_ui::[^"]*"' \
  client/engine 2>/dev/null | grep -v '/tests/' || true)
targets=$(printf '%s\n%s' "$targets" "$engine_targets" | sed '/^$/d')
if [ -n "$targets" ]; then
  echo "layout: log targets outside the one naming scheme:"
  echo "$targets" | sed 's/^/  /'
  failed=1
fi

if [ "$failed" = 0 ]; then echo "layout: every include points downwards and every log target follows the scheme"; fi
exit "$failed"
