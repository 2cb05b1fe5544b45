# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The Brickweave developers
#
# bash completion of brickweave-cli and brickweave: the options as --help lists them, the words
# of --mode, --map-layout, --compress and --colours, and file names (pictures first
# where one is wanted).
# Installed under both names in bash-completion's completions folder, which loads it on demand.

# The picture kinds the programs read, for the names offered where a picture is wanted.
_brickweave_pictures='@(bmp|gif|ico|cur|jp?(e)g|png|pbm|pgm|ppm|pnm|xbm|xpm|tga|tif?(f)|webp|wbmp|icns|mng|svg?(z)|wmf|emf)'

_brickweave_cli()
{
    local cur prev words cword split
    _init_completion -s || return

    case $prev in
        -m | --mode)
            COMPREPLY=($(compgen -W '8bit affine 4bit-slow 4bit-fast' -- "$cur"))
            return
            ;;
        --map-layout)
            COMPREPLY=($(compgen -W 'screenblock flat' -- "$cur"))
            return
            ;;
        --compress)
            COMPREPLY=($(compgen -W 'none lz77 rle huff' -- "$cur"))
            return
            ;;
        --colours | --colour-rounding)
            COMPREPLY=($(compgen -W 'truncate nearest' -- "$cur"))
            return
            ;;
        -t | --tiles | -c | --colors | --threads | --tile-offset | -b | --background | --symbol | \
            --palette-base)
            return
            ;;
        --export)
            _filedir '@(c|s|S)'
            return
            ;;
        -w | --weights | --tileset | --map | --palette | --image | --tileset-bitmap | \
            -o | --output | --export-bin | --depfile | --palette-from | --base)
            _filedir
            return
            ;;
    esac
    $split && return

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '$(_parse_help "$1")' -- "$cur"))
        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
        return
    fi
    _filedir "$_brickweave_pictures"
}
complete -F _brickweave_cli brickweave-cli

_brickweave()
{
    local cur prev words cword
    _init_completion || return

    case $prev in
        -platform)
            COMPREPLY=($(compgen -W 'xcb wayland offscreen' -- "$cur"))
            return
            ;;
        -display)
            return
            ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '$(_parse_help "$1")' -- "$cur"))
        return
    fi
    _filedir "$_brickweave_pictures"
}
complete -F _brickweave brickweave
