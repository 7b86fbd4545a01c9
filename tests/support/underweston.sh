#!/bin/sh
# Runs "$@" as a Wayland client of a headless weston of its own, which ends with it.
set -eu
runtime=$(mktemp -d)
chmod 700 "$runtime"
XDG_RUNTIME_DIR=$runtime weston --backend=headless-backend.so --socket=wayland-test --idle-time=0 \
    --no-config --log="$runtime/weston.log" &
weston=$!
cleanup() {
    kill "$weston" 2>/dev/null || true
    wait "$weston" 2>/dev/null || true
    rm -rf "$runtime"
}
trap cleanup EXIT
tries=0
while [ ! -S "$runtime/wayland-test" ]; do
    tries=$((tries + 1))
    if [ "$tries" -gt 200 ] || ! kill -0 "$weston" 2>/dev/null; then
        echo "underweston: weston did not start" >&2
        cat "$runtime/weston.log" >&2 || true
        exit 1
    fi
    sleep 0.1
done
status=0
# Headless weston has no seat; Qt 6.4's Wayland input method then crashes on the first text
# field, so the tests type through Qt's own key events without one.
env -u DISPLAY XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY=wayland-test QT_QPA_PLATFORM=wayland QT_IM_MODULE=none \
    "$@" || status=$?
exit "$status"
