#!/usr/bin/env bash
# Fails when a program or shared library of the build defines a function
# that the C library exports (mmap, munmap, malloc, ...): nothing of ours
# may replace the C library's own by interposition. Objects are not
# looked at: a program's copy of stdout or stderr is the linker's copy
# relocation, not a replacement.
# Usage: check-libc-exports.sh <folder of the build's programs and libraries>
set -euo pipefail
dir=$1
libc=$(gcc -print-file-name=libc.so.6)
[ -e "$libc" ] || { echo "check-libc-exports: no libc.so.6 found" >&2; exit 1; }
libc=$(readlink -f "$libc")
# What the C library (and the math and thread libraries folded into it)
# exports, without the version suffixes. The linker's own markers
# (_init, _edata, ...) are in every ELF file and are no replacement.
libc_syms=$(mktemp)
trap 'rm -f "$libc_syms"' EXIT
for lib in "$libc" "$(readlink -f "$(gcc -print-file-name=libm.so.6)")"; do
  [ -e "$lib" ] && nm -D --defined-only "$lib" | awk '{print $3}' | sed 's/@.*//'
done | grep -vxE '_init|_fini|_edata|_end|__bss_start|_IO_stdin_used|__data_start|data_start|_start' |
  sort -u >"$libc_syms"
checked=0
fail=0
while IFS= read -r -d '' f; do
  head -c 4 "$f" | grep -q $'\x7fELF' || continue
  checked=$((checked + 1))
  clash=$(nm -D --defined-only "$f" 2>/dev/null | awk '$2 ~ /^[TWi]$/ {print $3}' | sed 's/@.*//' |
          sort -u | comm -12 - "$libc_syms") || true
  if [ -n "$clash" ]; then
    echo "$(basename "$f") defines C library names: $(tr '\n' ' ' <<<"$clash")"
    fail=1
  fi
done < <(find "$dir" -maxdepth 1 -type f \( -perm -u+x -o -name '*.so*' \) -print0)
[ "$checked" -gt 0 ] || { echo "check-libc-exports: no programs or libraries in $dir" >&2; exit 1; }
[ $fail -eq 0 ] && echo "no C library names defined in $checked programs and libraries"
exit $fail
