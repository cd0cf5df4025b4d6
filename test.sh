#!/usr/bin/env bash
# Installs what is needed, then runs every test: the C++ unit tests (once with
# AddressSanitizer and UndefinedBehaviorSanitizer, once at -O3) and the Python tests
# (on python3, and on python3.10 when the machine has it). Fails if any of them fails.
set -uo pipefail
cd "$(dirname "$0")"
bash scripts/setup.sh || exit 1

status=0
run_cpp() {  # name, extra cmake flags...
    local name=$1; shift
    echo "== C++ tests ($name)"
    cmake -S . -B "build/cpp-$name" -G Ninja -DVESTREL_BUILD_TESTS=ON -DVESTREL_BUILD_MODULE=OFF "$@" >/dev/null &&
        cmake --build "build/cpp-$name" -j2 >/dev/null &&
        "./build/cpp-$name/vestrel_core_tests" --gtest_brief=1 || status=1
}
run_cpp asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESTREL_SANITIZE=ON
run_cpp release -DCMAKE_BUILD_TYPE=Release

py310=""
for candidate in python3.10 "${PYENV_ROOT:-$HOME/.pyenv}"/versions/3.10*/bin/python3.10; do
    if "$candidate" -c "import venv" >/dev/null 2>&1; then py310=$candidate; break; fi
done
if [ -n "$py310" ]; then
    echo "== Python tests on 3.10 (the same stable-ABI build)"
    ( set -e
      "$py310" -m venv build/venv310
      build/venv310/bin/pip install -q --disable-pip-version-check pytest numpy
      rm -rf build/dist
      python3 -m pip wheel -q --no-build-isolation --no-deps -w build/dist . 2>&1 | grep -v "root" || true
      build/venv310/bin/pip install -q --force-reinstall --no-deps build/dist/vestrel_native-*.whl
      cd build && ./venv310/bin/python -m pytest -q -p no:cacheprovider ../tests/python/test_boundary.py
    ) || status=1
fi

echo "== Python tests"
python3 -m pytest -q tests/python training/tests || status=1
exit $status
