# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The Brickweave developers
#
# brickweave_add_background(<target> <picture>
#                           [NAME <name>] [WEIGHTS <file>] [ASSEMBLER]
#                           [OUTPUT_DIRECTORY <folder>] [OPTIONS <option>...])
#
# Converts <picture> into a GBA export at build time and adds it to <target>: <name>.c (or
# <name>.s with ASSEMBLER) and <name>.h in <folder> (default: brickweave/ in the current build
# folder), which is added to the target's include folders, so the program includes "<name>.h".
# <name> defaults to the picture's name without its extension and gives the arrays' names
# (<name>Tiles, <name>Map, <name>Pal, ...). OPTIONS are passed to brickweave-cli as they are
# (--tiles 512 --mode 4bit-fast --compress lz77 ...). The conversion runs again when the picture,
# the weights file or brickweave-cli changes (through the tool's --depfile), and only then.
# Relative names are taken from the current source folder.
if(CMAKE_VERSION VERSION_LESS 3.20)
  message(FATAL_ERROR "brickweave_add_background needs CMake 3.20 or later (DEPFILE with every generator)")
endif()

function(brickweave_add_background target picture)
  cmake_parse_arguments(PARSE_ARGV 2 arg "ASSEMBLER" "NAME;WEIGHTS;OUTPUT_DIRECTORY" "OPTIONS")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "brickweave_add_background: unknown arguments ${arg_UNPARSED_ARGUMENTS}; "
                        "pass brickweave-cli's options after OPTIONS")
  endif()
  if(NOT TARGET ${target})
    message(FATAL_ERROR "brickweave_add_background: ${target} is not a target; call it after add_executable")
  endif()
  get_filename_component(picture "${picture}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  if(NOT arg_NAME)
    get_filename_component(arg_NAME "${picture}" NAME_WE)
  endif()
  if(NOT arg_OUTPUT_DIRECTORY)
    set(arg_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/brickweave")
  endif()
  get_filename_component(folder "${arg_OUTPUT_DIRECTORY}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  file(MAKE_DIRECTORY "${folder}")

  set(suffix c)
  if(arg_ASSEMBLER)
    set(suffix s)
  endif()
  set(source "${folder}/${arg_NAME}.${suffix}")
  set(header "${folder}/${arg_NAME}.h")
  set(depfile "${folder}/${arg_NAME}.d")
  set(weights)
  if(arg_WEIGHTS)
    get_filename_component(arg_WEIGHTS "${arg_WEIGHTS}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    set(weights --weights "${arg_WEIGHTS}")
  endif()

  add_custom_command(OUTPUT "${source}" "${header}"
    COMMAND "${BRICKWEAVE_CLI}" "${picture}" ${weights} ${arg_OPTIONS} --quiet
            --export "${source}" --depfile "${depfile}"
    DEPENDS "${picture}" ${arg_WEIGHTS} "${BRICKWEAVE_CLI}"
    DEPFILE "${depfile}"
    COMMENT "Converting ${picture} into ${arg_NAME}.${suffix} with Brickweave"
    VERBATIM)
  target_sources(${target} PRIVATE "${source}" "${header}")
  target_include_directories(${target} PRIVATE "${folder}")
endfunction()
