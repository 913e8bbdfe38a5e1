#!/bin/sh
# Writes the tool's manual page from its own help: help2man formats
# `virudozi --help`, and every command's `--help` becomes a subsection of
# COMMANDS, so the page says exactly what the help says. The help is
# wrapped to 72 columns there: the subsections are indented, and no line
# of the page may run past 80.
# usage: make_manpage.sh TOOL OUTPUT
set -eu
tool=$1
output=$2
include=$output.include
trap 'rm -f "$include"' EXIT
COLUMNS=72
export COLUMNS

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
  cat <<'EOF2'
[EXIT STATUS]
0 when every page or file was written, 1 when a job failed (an input that
cannot be read, an output that cannot be written or that is an input), 2
for a usage error.
[EXAMPLES]
.nh
.TP
.B virudozi halftone photo.jpg \-o out
Four inks by error diffusion at 720 dpi: out/cyan.pbm, out/magenta.pbm,
out/yellow.pbm, out/black.pbm and the simulated print out/preview.png.
.TP
.B virudozi halftone scan.tif \-o out \-\-inks 6 \-\-resolution 1440x720 \-\-format tiff
Every page of a multi-page TIFF into out/page-1, out/page-2, ..., each ink
a 1-bit TIFF separation with the printer's resolution in its tags.
.TP
.B virudozi halftone page.png \-o \- \-\-inks 1 | virudozi halftone \- \-o again \-\-inks 1
The planes as a stream of PBM images on standard output, read back: each
image of the stream is a page of its own.
.TP
.B virudozi halftone *.png \-o out \-\-json > summary.json
A folder per page and the summary as JSON, for a script to read.
.TP
.B virudozi translate photo.png \-o inks.pam \-\-inks 4
The ink values colour matching gives each pixel, as a CMYK PAM.
.TP
.B virudozi resources from\-icc printer.icc \-o mine \-\-inks 4
Look-up tables calibrated for a printer's profile; print with
\-\-resources mine \-\-print\-profile printer.icc.
[ENVIRONMENT]
.TP
.B TMPDIR
Where halftone \-o \- makes its pages before they go to standard output,
and where a TIFF or netpbm input read from a pipe is copied first (it is
read out of order); /tmp when unset.
.TP
.B COLUMNS
The width the help is wrapped to, 60 to 80 columns (80 when unset).
[FILES]
.TP
.I /usr/share/virudozi/tables\-KEY
The default look-up tables, calibrated for the default print profile when
the package was built (share/virudozi under the installation's prefix,
beside the tool). A process printing for another profile calibrates its
own tables.
.TP
.I /usr/share/color/icc/ghostscript/default_cmyk.icc
The default print profile (Debian's libgs\-common): the print model of
preview.png and of the calibration; \-\-print\-profile names another.
.TP
.I DIR/.virudozi\-XXXXXX, DIR/.NAME.XXXXXX, $TMPDIR/virudozi\-XXXXXX
Every output is written under a temporary name in its folder and renamed
into place when complete: a failed run leaves existing files as they
were. A killed run's temporaries are removed by the next run into the same
folder.
[SEE ALSO]
.BR pbm (5),
.BR pam (5),
.BR tiffinfo (1),
.BR cupsfilter (8);
the resource formats in /usr/share/doc/virudozi/resources.md.
EOF2
} > "$include"

help2man --no-info --no-discard-stderr --section=1 \
  --name="halftone pictures as an ink-jet printer driver does" \
  --include="$include" --output="$output" "$tool"
