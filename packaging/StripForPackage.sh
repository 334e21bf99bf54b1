#!/bin/sh
# The strip of the packaged programs: the symbols and the compiler's .comment notes go (the
# Build ID note stays).
exec strip --remove-section=.comment "$@"
