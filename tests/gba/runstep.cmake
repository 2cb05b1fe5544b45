# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The Brickweave developers

# run(COMMAND...): one step of a console case; stops the case with the command's output when it
# fails, else shows what it printed.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    list(JOIN ARGN " " line)
    message(FATAL_ERROR "${line}\nexited with ${status}\n${out}${err}")
  endif()
  message("${out}")
endfunction()
