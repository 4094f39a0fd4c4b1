#!/bin/sh
# check_tls.sh LIB LIMIT: fails when the thread data of the library LIB takes more than LIMIT
# bytes. The libraries are loaded after the interpreter starts; their thread data is reached
# cheaply only while it fits the loader's small spare static space, shared by every library
# loaded later (past it, every read is a call into the loader again, and nothing says so).
# Large or rarely read per-thread parts belong on the heap (pyx::ThreadHeap).
lib="$1"
limit="$2"
size="$(readelf -lW "$lib" | awk '$1 == "TLS" { print $6 }')"
[ -z "$size" ] && exit 0
bytes=$((size))
[ "$bytes" -le "$limit" ] && exit 0
echo "$lib: thread data of $bytes bytes, more than $limit (move large parts to pyx::ThreadHeap)" >&2
exit 1
