# Writes the COMMANDS section of zirkulo-reader's manual page as help2man
# takes it (--include): each command's own --help, as the program says it.
#   cmake -DREADER=path/to/zirkulo-reader -DOUTPUT=commands.h2m -P readercommands.cmake

function(roff_lines text out)
  # Verbatim under .nf: a backslash is roff's escape, and a line opening with
  # a dot or an apostrophe would be read as a request.
  string(REPLACE "\\" "\\e" text "${text}")
  # Options and commands are typed as they stand: minus signs, not hyphens.
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

execute_process(COMMAND "${READER}" --help OUTPUT_VARIABLE overview RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${READER} --help failed: ${result}")
endif()
string(REGEX MATCH "\nCommands:\n(  [^\n]*\n)+" command_lines "${overview}")
string(REGEX MATCHALL "\n  [a-z-]+" commands "${command_lines}")
if(NOT commands)
  message(FATAL_ERROR "${READER} --help lists no commands")
endif()

set(section "[COMMANDS]\n")
foreach(command IN LISTS commands)
  string(STRIP "${command}" command)
  execute_process(COMMAND "${READER}" ${command} --help OUTPUT_VARIABLE help RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${READER} ${command} --help failed: ${result}")
  endif()
  roff_lines("${help}" help)
  # The prose is filled to the reader's width, a paragraph a line; the
  # tables from "Options:" on keep the columns the program laid out.
  string(FIND "${help}" "\n\n" tables)
  if(tables EQUAL -1)
    set(prose "${help}")
    set(table "")
  else()
    string(SUBSTRING "${help}" 0 ${tables} prose)
    math(EXPR tables "${tables} + 2")
    string(SUBSTRING "${help}" ${tables} -1 table)
  endif()
  string(STRIP "${prose}" prose)
  string(REPLACE "\n" "\n.PP\n" prose "${prose}")
  string(APPEND section ".SS ${command}\n${prose}\n")
  if(NOT table STREQUAL "")
    string(APPEND section ".PP\n.nf\n${table}.fi\n")
  endif()
endforeach()
file(WRITE "${OUTPUT}" "${section}")
