#!/usr/bin/env bash
# Installs what the project needs on a fresh Debian machine and installs the extension
# into the current python3. Safe to run again: it only installs what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

PYTHON=${PYTHON:-python3}
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo

debs=(g++ libeigen3-dev nlohmann-json3-dev libgtest-dev)
missing=()
for p in "${debs[@]}"; do dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p"); done
if [ ${#missing[@]} -gt 0 ]; then
    echo "== apt-get install ${missing[*]}"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# pip, without its root warning and the cache's notes on absent mirror folders; fails when
# pip fails (a filter's status must not hide a failed install).
pip_install() {
    local out rc=0
    out=$("$PYTHON" -m pip install -q --disable-pip-version-check "$@" 2>&1) || rc=$?
    printf '%s\n' "$out" | grep -v -e "Running pip as the 'root' user" -e "is neither a file nor a directory" | grep . || true
    return $rc
}

echo "== pip install -r requirements-dev.txt"
pip_install -r requirements-dev.txt

echo "== pip install . (builds the extension)"
pip_install --no-build-isolation .
"$PYTHON" -c "import vestrel_native" || { echo "the extension did not install"; exit 1; }
