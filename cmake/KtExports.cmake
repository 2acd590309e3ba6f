# kt_export_table(<target> TABLE <header> [LIBRARY <name>])
#
# Makes the export table in <header> decide what the shared library <target>
# exports. The table lists one entry a line, in one of two forms:
#   <CALLBACK>(<name>, <ordinal>)   an exported function
#   EMPTY(<ordinal>)                an ordinal that stays empty
# (<CALLBACK> is the macro parameter's name, e.g. EXPORT or X.)
#
# From it this function writes, into the current binary directory:
#   <target>.map  a linker version script: the table's names are global,
#                 every other symbol is local, so the library exports exactly
#                 the table's names and nothing else;
#   <target>.def  a Windows module-definition file with the fixed ordinals
#                 (LIBRARY <name>, default <target>).
# and links <target> with the version script. The paths are stored in the
# target properties KT_EXPORT_MAP and KT_EXPORT_DEF.
#
# The version script names every function of the table, also those that are
# not defined yet: a version script only selects among the symbols the
# library defines, and the linker passes over names it does not find. (LLD
# reports such names unless --undefined-version is given, which is added when
# the linker knows it.) So the script never has to follow the state of the
# sources, and a symbol outside the table can never be exported.
include(CheckLinkerFlag)
check_linker_flag(C "LINKER:--undefined-version" KT_LINKER_HAS_UNDEFINED_VERSION)

function(kt_export_table target)
  cmake_parse_arguments(ARG "" "TABLE;LIBRARY" "" ${ARGN})
  if(NOT ARG_TABLE)
    message(FATAL_ERROR "kt_export_table(${target}): TABLE is required")
  endif()
  if(NOT ARG_LIBRARY)
    set(ARG_LIBRARY ${target})
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ARG_TABLE})

  # Split into lines by hand: the entries end in a line continuation, and a
  # backslash before a list separator would join CMake list elements.
  file(READ ${ARG_TABLE} content)
  string(REPLACE ";" "," content "${content}")
  string(REPLACE "\\" "" content "${content}")
  string(REPLACE "\n" ";" all_lines "${content}")
  set(lines "")
  foreach(line IN LISTS all_lines)
    if(line MATCHES "^[ \t]*[A-Za-z_]+\\(")
      list(APPEND lines "${line}")
    endif()
  endforeach()
  set(names "")
  set(ordinals "")
  set(map_body "")
  set(def_body "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*EMPTY\\(([0-9]+)\\)")
      set(ordinal ${CMAKE_MATCH_1})
      set(name "")
    elseif(line MATCHES "^[ \t]*[A-Za-z_]+\\(([A-Za-z_][A-Za-z0-9_]*), *([0-9]+)\\)")
      set(name ${CMAKE_MATCH_1})
      set(ordinal ${CMAKE_MATCH_2})
    else()
      message(FATAL_ERROR "${ARG_TABLE}: cannot read the table entry '${line}'")
    endif()
    if(ordinal IN_LIST ordinals)
      message(FATAL_ERROR "${ARG_TABLE}: ordinal ${ordinal} is listed twice")
    endif()
    list(APPEND ordinals ${ordinal})
    if(name)
      if(name IN_LIST names)
        message(FATAL_ERROR "${ARG_TABLE}: ${name} is listed twice")
      endif()
      list(APPEND names ${name})
      string(APPEND map_body "    ${name};\n")
      string(APPEND def_body "  ${name} @${ordinal}\n")
    endif()
  endforeach()
  if(NOT names)
    message(FATAL_ERROR "${ARG_TABLE}: no exported functions found")
  endif()

  set(map ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
  set(def ${CMAKE_CURRENT_BINARY_DIR}/${target}.def)
  file(CONFIGURE OUTPUT ${map} CONTENT "/* Generated from ${ARG_TABLE}. */\n{\n  global:\n${map_body}  local:\n    *;\n};\n")
  file(CONFIGURE OUTPUT ${def} CONTENT "; Generated from ${ARG_TABLE}.\nLIBRARY ${ARG_LIBRARY}\nEXPORTS\n${def_body}")

  target_link_options(${target} PRIVATE "LINKER:--version-script=${map}")
  if(KT_LINKER_HAS_UNDEFINED_VERSION)
    target_link_options(${target} PRIVATE "LINKER:--undefined-version")
  endif()
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
  set_target_properties(${target} PROPERTIES KT_EXPORT_MAP ${map} KT_EXPORT_DEF ${def})
endfunction()
