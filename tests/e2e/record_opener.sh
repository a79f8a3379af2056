#!/bin/sh
# Stands in for the desktop's browser, mail program and document viewer: every address or
# file the desktop asks it to open is appended, one per line, to the log named first.
log=$1
shift
for item in "$@"; do
  printf '%s\n' "$item" >>"$log"
done
# The engine switches KRT sets for itself where it draws without compositing must not reach
# the applications it starts; a leak shows in the log as a line of its own.
if [ -n "${WEBKIT_DISABLE_COMPOSITING_MODE+set}" ]; then
  printf 'WEBKIT_DISABLE_COMPOSITING_MODE=%s\n' "$WEBKIT_DISABLE_COMPOSITING_MODE" >>"$log"
fi
if [ -n "${WEBKIT_DISABLE_DMABUF_RENDERER+set}" ]; then
  printf 'WEBKIT_DISABLE_DMABUF_RENDERER=%s\n' "$WEBKIT_DISABLE_DMABUF_RENDERER" >>"$log"
fi
