#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# man_covers_options.sh PROGRAM MANPAGE: every long option PROGRAM --help lists is described
# in MANPAGE, so the manual cannot fall behind the program.
set -eu
program="$1" page="$2"
help="$("$program" --help)"
# The page's text as troff source, with its escaped hyphens made plain.
text="$(sed 's/\\-/-/g' "$page")"
missing=""
for option in $(printf '%s\n' "$help" | grep -o -- '--[a-z][a-z0-9-]*' | sort -u); do
    printf '%s\n' "$text" | grep -q -- "$option" || missing="$missing $option"
done
if [ -n "$missing" ]; then
    echo "$page does not describe:$missing" >&2
    exit 1
fi
