#!/bin/sh
# Writes the tool's manual page from its own help: help2man formats
# `virudozi --help`, and every command's `--help` becomes a subsection of
# COMMANDS, so the page says exactly what the help says.
# usage: make_manpage.sh TOOL OUTPUT
set -eu
tool=$1
output=$2
include=$output.include
trap 'rm -f "$include"' EXIT

# Help text as roff: no-fill, backslashes escaped, no line taken for a
# request.
roff() {
  sed -e 's/\\/\\e/g' -e "s/^\([.']\)/\\\\\&\1/"
}

# The commands a help text lists under "Subcommands:".
commands_of() {
  sed -n '/^Subcommands:$/,/^$/s/^  \([a-z][a-z0-9-]*\) .*/\1/p'
}

# Each command's help, and that of the commands under it.
describe() {
  # shellcheck disable=SC2086  # the command is a list of words
  for command in $("$tool" $1 --help | commands_of); do
    words="${1:+$1 }$command"
    echo ".SS $words"
    echo ".nf"
    # shellcheck disable=SC2086
    "$tool" $words --help | roff
    echo ".fi"
    describe "$words"
  done
}

{
  echo "[COMMANDS]"
  describe ""
  cat <<'EOF'
[EXIT STATUS]
0 when every page or file was written, 1 when a job failed (an input that cannot be read,
an output that cannot be written or that is an input), 2 for a usage error.
[FILES]
Every output is written under a temporary name in its folder and renamed into place when
complete: a failed run leaves existing files as they were.
EOF
} > "$include"

help2man --no-info --no-discard-stderr --section=1 \
  --name="halftone pictures as an ink-jet printer driver does" \
  --include="$include" --output="$output" "$tool"
