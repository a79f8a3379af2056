#!/bin/sh
# Stands in for the desktop's browser, mail program and document viewer: every address or
# file the desktop asks it to open is appended, one per line, to the log named first.
log=$1
shift
for item in "$@"; do
  printf '%s\n' "$item" >>"$log"
done
