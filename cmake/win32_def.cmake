# Writes the module definition of kovax_qj.dll: every name of the exports list with the
# stdcall decoration its compiled symbol carries (name@bytes of arguments).
# Arguments: NM, OBJECT_LIST (a file naming the objects), EXPORTS_FILE, OUT.
file(STRINGS "${OBJECT_LIST}" objects)
execute_process(COMMAND "${NM}" --defined-only -g ${objects}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on the library's objects")
endif()

file(STRINGS "${EXPORTS_FILE}" lines)
set(text "LIBRARY kovax_qj.dll\nEXPORTS\n")
set(missing "")
foreach(line IN LISTS lines)
  string(STRIP "${line}" name)
  if(name STREQUAL "" OR name MATCHES "^#")
    continue()
  endif()
  # A 32-bit __stdcall function is the text symbol _name@bytes.
  if(symbols MATCHES " T _${name}@([0-9]+)\n")
    string(APPEND text "  ${name}@${CMAKE_MATCH_1}\n")
  else()
    list(APPEND missing "${name}")
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "exported names without a __stdcall definition: ${missing}")
endif()
file(WRITE "${OUT}.tmp" "${text}")
configure_file("${OUT}.tmp" "${OUT}" COPYONLY)
