#!/bin/sh
# The strip of the package build: as Debian's own packaging strips, without
# the compiler's .comment and .note sections.
exec strip --remove-section=.comment --remove-section=.note "$@"
