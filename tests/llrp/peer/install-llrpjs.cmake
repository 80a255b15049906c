# Brings llrpjs, the outside LLRP peer of tst_llrppeer, into DIR with npm.
# Best effort: offline, or without npm, it says why and ends well, and the
# test skips; a copy already there is kept, so a rerun needs no network.
if(EXISTS "${DIR}/node_modules/llrpjs/package.json" AND EXISTS "${DIR}/node_modules/json-bigint/package.json")
  return()
endif()
find_program(NPM npm)
if(NOT NPM)
  message(STATUS "npm not found: the llrpjs peer tests will skip")
  return()
endif()
file(MAKE_DIRECTORY "${DIR}")
execute_process(
  COMMAND "${NPM}" install --prefix "${DIR}" --no-audit --no-fund --no-save llrpjs@1.0.1 json-bigint@1.0.0
  WORKING_DIRECTORY "${DIR}"
  RESULT_VARIABLE rc
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err
  TIMEOUT 240)
if(NOT rc EQUAL 0)
  message(STATUS "npm install of llrpjs failed (${rc}): the llrpjs peer tests will skip\n${err}")
endif()
