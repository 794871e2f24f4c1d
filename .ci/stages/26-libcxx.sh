#!/usr/bin/env bash
# The osc library and its library-only tests built with clang against libc++,
# whose std::variant can be left valueless where libstdc++'s cannot (an
# argument's value after an emplace that threw): every encoder must write
# such a value as nothing and return, never end the program
# (tests/library/valueless_test.cpp runs those cases here only). GoogleTest
# is built from its sources, as the installed one is for libstdc++.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/setup.sh
build=build/libcxx
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS=-stdlib=libc++ -DVANTREL_LIBRARY_ONLY=ON \
    -DVANTREL_GTEST_SOURCE=/usr/src/googletest -DVANTREL_WERROR=ON >/dev/null
cmake --build "$build"
ctest --test-dir "$build" -j8 --output-on-failure --no-tests=error
cases=$(ctest --test-dir "$build" -N -R 'Valueless\.' | grep -c 'Test #' || true)
"$build/tests/valueless_test" >"$build/valueless.log"
if grep -q SKIPPED "$build/valueless.log"; then
  echo "libc++: a valueless case was skipped, so nothing held it" >&2
  exit 1
fi
echo "ok: the library and its tests with libc++, the $cases valueless cases run"
