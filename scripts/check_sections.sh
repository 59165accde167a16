#!/bin/sh
# Fails when any object given has a writable data section with contents:
# .data, .bss, their subsections, or thread-local ones. Tables of constant
# pointers that a position-independent build puts in .data.rel.ro are
# read-only after loading and pass.
# Use: check_sections.sh OBJECT...
status=0
for obj in "$@"; do
  if [ ! -f "$obj" ]; then
    echo "$obj: no such object" >&2
    status=1
    continue
  fi
  found=$(objdump -h "$obj" | awk '
    $2 ~ /^\.(data|bss|tdata|tbss)/ && $2 !~ /^\.data\.rel\.ro/ && $3 !~ /^0+$/ { print $2 " " $3 }')
  if [ -n "$found" ]; then
    echo "$obj: writable data:" >&2
    echo "$found" >&2
    status=1
  fi
done
[ $status -eq 0 ] && echo "$# objects, no writable data"
exit $status
