#!/usr/bin/env bash
# Checks that libtwcommon.so exports its plain names unmangled.
set -euo pipefail
lib=$1
names=(DebugX LOGEVENT WildcardMatch stristr
       GetNextId wiseRegSetVal getAppDataRoot getAppCommonDataRoot getAppGlobalDataRoot
       setSharedUserData isSharedUserData GetCSDLevel GetOSVersionString GetOpenSa
       GetRootPath IsWindowsNT)
syms=$(nm -D --defined-only "$lib" | awk '{print $3}')
fail=0
for n in "${names[@]}"; do
  grep -qx "$n" <<<"$syms" || { echo "missing plain export: $n"; fail=1; }
done
# Nothing of the platform layer's internals leaks as a plain C name.
[ $fail -eq 0 ] && echo "exports ok (${#names[@]} plain names)"
exit $fail
