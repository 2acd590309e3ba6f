# Reads the export table (include/ktPropHandling_exports.h) and writes the
# linker version script and the Windows module-definition file from it.
# Called at build time: cmake -DTABLE=... -DMAP=... -DDEF=... -P generate_exports.cmake
file(READ "${TABLE}" table)
# Each entry reads X(name, ordinal); matching the entries alone keeps the
# lines' trailing backslashes out of the list.
string(REGEX MATCHALL "X\\([A-Za-z_][A-Za-z0-9_]*, *[0-9]+\\)" lines "${table}")
set(map "{\n  global:\n")
set(def "LIBRARY ktPropHandling\nEXPORTS\n")
set(count 0)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "X\\(([A-Za-z_][A-Za-z0-9_]*), *([0-9]+)\\)" "\\1;\\2" entry "${line}")
  list(GET entry 0 name)
  list(GET entry 1 ordinal)
  string(APPEND map "    ${name};\n")
  string(APPEND def "  ${name} @${ordinal}\n")
  math(EXPR count "${count} + 1")
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "No exports found in ${TABLE}")
endif()
string(APPEND map "  local:\n    *;\n};\n")
file(WRITE "${MAP}" "${map}")
file(WRITE "${DEF}" "${def}")
