#!/bin/bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The Brickweave developers
#
# Runs brickweave-cli on files a user may give it by mistake and prints, as a Markdown table,
# what it says and its exit status. The windows show the same loader message (without the
# "brickweave-cli: " in front) in a box captioned "Brickweave".
#   fuzz/bad-inputs.sh [PATH/TO/brickweave-cli]
# Needs makecorpus to write the files: BKW_MAKECORPUS names it, else build-fuzz/makecorpus
# (fuzz/make-corpus.sh builds it). The table of bad input in docs/bad-input.md is this table's
# first three columns (tests/cli/bad-inputs-table.sh compares them).
set -u
here=$(cd "$(dirname "$0")" && pwd)
cli=${1:-$here/../build-fuzzcli/cli/brickweave-cli}
makecorpus=${BKW_MAKECORPUS:-${BKW_FUZZ_BUILD:-$here/../build-fuzz}/makecorpus}
work=$(mktemp -d /tmp/bkw-bad-inputs.XXXXXX)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
QT_QPA_PLATFORM=offscreen "$makecorpus" --bad-inputs "$work/in" || exit 1
cd "$work/in" || exit 1
mkdir "folder.png" "levels-folder" "out" "o" "o/deeper" "locked" "open"
cp bitmap.dib ok.bmp
cp bitmap.dib o/pic.bmp
mkfifo "pipe.png" "levels-pipe.txt" "out.fifo"
cp ok.png "$(printf 'caf\xe9.png')" # a Latin-1 name, not UTF-8
touch vanished.png && ln -s vanished.png "link-to-vanished.png" && rm vanished.png
ln -s gone/x dangling.bin
ln -s o olink
ln -s o/deeper dl
echo "keep me" >open/keep.bin
chmod 444 open/keep.bin
chmod 555 locked
chmod 777 open
# Root writes anywhere: the rows about permissions run as the unprivileged user "nobody".
as_user=()
if [ "$(id -u)" = 0 ]; then
    chmod 755 "$work" "$work/in"
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi

user=()
run() { # description, arguments...
    local what=$1
    shift
    local start end status message
    start=$(date +%s.%N)
    timeout 60 "${user[@]}" "$cli" "$@" -q >"$work/stdout" 2>"$work/stderr" </dev/null
    status=$?
    message=$(head -n 1 "$work/stderr")
    if [ -z "$message" ] && [ "$status" = 0 ]; then
        case " $* " in
        *" --recommend "*) message="(nothing; \`--recommend\` prints $(head -n 1 "$work/stdout"))" ;;
        *) message="(nothing: the job runs)" ;;
        esac
    fi
    end=$(date +%s.%N)
    [ "$status" = 124 ] && message="(no answer within 60 s)"
    message=${message//$work\/in\//}
    case $message in
    "("*) ;;
    *) message="\`${message//|/\\|}\`" ;;
    esac
    printf '| %s | %s | %s | %.1f s |\n' "$what" "$message" "$status" \
        "$(echo "$end - $start" | bc)"
}

echo "| Input | brickweave-cli prints (standard error) | Exit | Time |"
echo "|---|---|---|---|"
run "a good 16 x 16 PNG (for comparison)" ok.png -o out/a
run "a file that does not exist" missing.png -o out/a
run "a file that vanished (dangling link)" link-to-vanished.png -o out/a
run "a folder" folder.png -o out/a
run "a zero-byte file" empty.png -o out/a
run "a named pipe" pipe.png -o out/a
run "a device (/dev/zero)" /dev/zero -o out/a
run "text named .png" words.png -o out/a
run "text named .txt" notes.txt -o out/a
run "a ZIP archive named .png" archive.png -o out/a
run "a JPEG named .bmp (loads by its contents)" photo.bmp -o out/a
run "a BMP named .dib" bitmap.dib -o out/a
run "a PNG cut in half (damaged download)" truncated.png -o out/a
run "a PNG cut after its header" header-only.png -o out/a
run "a JPEG cut in half" truncated.jpg -o out/a
run "a GIF cut in half" truncated.gif -o out/a
run "a BMP cut to 0.3 % of its bytes" truncated.bmp -o out/a
run "a TIFF cut in half" truncated.tif -o out/a
run "an XBM cut in half" truncated.xbm -o out/a
run "a 549-byte PNG whose text chunk claims 2 GiB" text-2gib.png -o out/a
(
    ulimit -v 300000
    run "a valid 8192 x 8192 PNG under a 300 MB memory limit (\`ulimit -v 300000\`)" \
        largest-8192.png -o out/a
)
run "a TGA without the version-2 footer" old.tga -o out/a
run "a TGA whose pixels end before its footer" truncated.tga -o out/a
run "a 7 x 7 picture" tiny-7x7.png -o out/a
run "PNG header claiming 20000 x 20000" huge-20000.png -o out/a
run "BMP header claiming 20000 x 20000" huge-20000.bmp -o out/a
run "JPEG header claiming 65000 x 65000" huge-65000.jpg -o out/a
run "GIF with a 65535 x 65535 screen" huge-screen.gif -o out/a
run "8 KB PNG that decodes to 8200 x 8200" bomb-8200.png -o out/a
run "8 KB PNG that decodes to 8192 x 8192 (64 MP, accepted)" bomb-8192.png --recommend
run "an SVG drawing" drawing.svg -o out/a
run "a WMF metafile" drawing.wmf -o out/a
run "an EMF whose record runs past the file's end" damaged.emf -o out/a
run "a name with spaces and non-ASCII letters" "été 画像 ok.png" -o out/a
run "a name that is not UTF-8 (Latin-1 bytes)" "$(printf 'caf\xe9.png')" -o out/a
run "weights: a folder" ok.png -w levels-folder -o out/a
run "weights: a missing file" ok.png -w nothere.txt -o out/a
run "weights: a named pipe" ok.png -w levels-pipe.txt -o out/a
run "weights: a device (/dev/zero)" ok.png -w /dev/zero -o out/a
run "weights: a PNG given as weights" ok.png -w levels-binary.txt -o out/a
run "weights: the wrong shape" ok.png -w levels-wrong.txt -o out/a
run "output into a missing folder" ok.png -o nofolder/a
run "output name is a folder" ok.png --image folder.png
run "output through a link into a missing folder" ok.png --map dangling.bin
user=("${as_user[@]}")
run "output into a read-only folder (not as root)" ok.png -o locked/a
run "output over a read-only file (not as root)" ok.png --map open/keep.bin
user=()
run "output is a named pipe" ok.png --map out.fifo
run "two outputs, one file through a linked folder" ok.png --map o/a --tileset olink/a
run "two outputs, one file after a linked folder's .." ok.png --map o/a --tileset dl/../a
run "\`-o out/\` (a prefix ending in \`/\`)" ok.png -o out/
run "\`-o out\` with \`out\` a folder" ok.png -o out
run "outputs named after the picture (\`-o ok\` for \`ok.bmp\`)" ok.bmp -o ok
run "an output after a linked folder's .. naming the picture" o/pic.bmp --image dl/../pic.bmp
run "an export name that \`#include \"...\"\` cannot hold" ok.png --export 'a"b.c'
run "a line break in an option's value" ok.png --mode "$(printf '8bit\nX')" -o out/a
