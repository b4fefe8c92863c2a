#!/usr/bin/env bash
# The 32-bit Windows build keeps a Pentium Pro/II baseline: MMX and SSE registers appear only in
# the kernel variants. Checks (1) that the engine's and platform's objects outside the variant
# files use none, except the SSE trial instructions of the processor detection, and (2) that in
# the linked tool every shared (not file-local) function that uses them is a named variant, so
# that no copy built for a newer instruction set stands in for a plain one.
# Usage: baseline_instructions.sh OBJDUMP NM OBJECT_DIR... -- EXECUTABLE
set -euo pipefail
objdump="$1" nm="$2"; shift 2
dirs=()
while [ "$1" != "--" ]; do dirs+=("$1"); shift; done
exe="$2"
vector_functions() {  # prints the functions of a disassembly that use MMX/SSE/AVX registers
  "$objdump" -d -C --no-show-raw-insn "$1" |
    awk '/^[0-9a-f]+ <.*>:$/ { fn = substr($0, index($0, "<")); next }
         /%x?mm[0-9]|%ymm[0-9]/ { if (!(fn in seen)) { seen[fn] = 1; print fn } }' |
    grep -v '^<\.' || true
}
failures=0
objects=0
while IFS= read -r obj; do
  objects=$((objects + 1))
  bad=$(vector_functions "$obj" | grep -vE '^<(qv::)?\(anonymous namespace\)::trial_sse2?\(\)>:$' || true)
  if [ -n "$bad" ]; then
    echo "vector registers outside the kernel variants in $obj:"; echo "$bad"
    failures=$((failures + 1))
  fi
done < <(find "${dirs[@]}" -name '*.obj' -not -path '*/engine/dsp/x86/*' | sort)
# Shared functions of the linked program: their names carry the instruction set.
locals=$("$nm" -C "$exe" | awk '$2 == "t" { $1 = ""; $2 = ""; sub(/^  /, ""); print }')
while IFS= read -r fn; do
  name="${fn#<}"; name="${name%>:}"
  grep -qxF -- "$name" <<<"$locals" && continue
  if ! grep -qE '_(mmx|sse|sse2|sse41|avx2)(<|\()' <<<"$name"; then
    echo "shared function with vector registers but no instruction-set name: $name"
    failures=$((failures + 1))
  fi
done < <(vector_functions "$exe")
echo "$objects objects checked, $failures failures"
[ "$objects" -gt 0 ] && [ "$failures" = 0 ]
