cmake_minimum_required(VERSION 3.25)
# Checks that compiling the catalogs stops on a catalog that would show a wrong message: for
# each damage of a copy of po/*.po, cmake/po_catalog.cmake must fail naming the fault, and the
# catalogs as they stand must compile.
#   cmake -DPROJECT_DIR=... -DWORK_DIR=... -P po_catalog_checks.cmake

set(generator "${PROJECT_DIR}/cmake/po_catalog.cmake")
set(ids "${PROJECT_DIR}/src/messages/message_id.h")
file(READ "${PROJECT_DIR}/po/en.po" en_original)
file(READ "${PROJECT_DIR}/po/ja.po" ja_original)
file(MAKE_DIRECTORY "${WORK_DIR}")

# Compiles en and ja; the output of the step in <out>, its status in <status>.
function(compile en ja status out)
  file(WRITE "${WORK_DIR}/en.po" "${en}")
  file(WRITE "${WORK_DIR}/ja.po" "${ja}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} "-DPO_FILES=${WORK_DIR}/en.po|${WORK_DIR}/ja.po" -DMESSAGE_IDS=${ids}
            -DCORE_SOURCES= -DCLI_SOURCES= -DUI_SOURCES= -DOUTPUT=${WORK_DIR}/catalog.cpp -P ${generator}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(${status} "${result}" PARENT_SCOPE)
  string(REGEX REPLACE "[ \t\r\n]+" " " output "${output}")
  set(${out} "${output}" PARENT_SCOPE)
endfunction()

set(problems "")
compile("${en_original}" "${ja_original}" status output)
if(NOT status EQUAL 0)
  string(APPEND problems "  the catalogs as they stand do not compile: ${output}\n")
endif()

# name | catalog damaged | text replaced | its replacement | what the failure must say
set(cases
  "an id without its English|en|msgctxt \"core\"\nmsgid \"worker_aborted\"\nmsgstr \"stopped by the user\"\n||no text for the message id \"worker_aborted\""
  "an id that message_id.h does not have|ja|msgctxt \"core\"\nmsgid \"worker_aborted\"\n|msgctxt \"core\"\nmsgid \"worker_aborted_gone\"\n|is no message id"
  "placeholders that differ|en|msgstr \"out of memory: %s (%lu bytes)\"|msgstr \"out of memory: %s bytes\"|the placeholders of \"out_of_memory\" differ"
  "a separator in one language only|en|msgstr \"cannot create output file \"|msgstr \"cannot create output file\"|\"file_create_failed\" ends in a separator"
  "an empty translation|en|msgstr \"stopped by the user\"|msgstr \"\"|no translation for \"worker_aborted\""
)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 which)
  list(GET fields 2 from)
  list(GET fields 3 to)
  list(GET fields 4 expected)
  string(REPLACE "\\n" "\n" from "${from}")
  string(REPLACE "\\n" "\n" to "${to}")
  set(en "${en_original}")
  set(ja "${ja_original}")
  string(FIND "${${which}}" "${from}" at)
  if(at EQUAL -1)
    string(APPEND problems "  ${name}: the text to damage is not in po/${which}.po\n")
    continue()
  endif()
  string(REPLACE "${from}" "${to}" ${which} "${${which}}")
  compile("${en}" "${ja}" status output)
  string(FIND "${output}" "${expected}" said)
  if(status EQUAL 0)
    string(APPEND problems "  ${name}: the catalogs compiled\n")
  elseif(said EQUAL -1)
    string(APPEND problems "  ${name}: the failure does not say \"${expected}\": ${output}\n")
  endif()
endforeach()

if(problems)
  message(FATAL_ERROR "the catalog checks:\n${problems}")
endif()
list(LENGTH cases count)
message(STATUS "catalog checks: ${count} damaged catalogs refused")
