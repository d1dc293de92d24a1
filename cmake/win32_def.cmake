# Writes the module definition of kovax_qj.dll: every name of the exports list, on 32-bit
# Windows with the stdcall decoration its compiled symbol carries (name@bytes of arguments);
# x86-64 has one calling convention and no decoration.
# Also writes SHIPPED, the definition the release gives applications: on 32-bit Windows each
# line says "name@bytes == name", the symbol stdcall callers link against, imported by the
# undecorated name the DLL exports (dlltool would import a plain name@bytes by that decorated
# name, which the DLL does not export); on x86-64 the same as OUT.
# Arguments: NM, OBJECT_LIST (a file naming the objects), EXPORTS_FILE, OUT, SHIPPED,
# DECORATED (ON for 32-bit Windows).
include(${CMAKE_CURRENT_LIST_DIR}/exports.cmake)

file(STRINGS "${OBJECT_LIST}" objects)
execute_process(COMMAND "${NM}" --defined-only -g ${objects}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on the library's objects")
endif()

kq_read_exports(names "${EXPORTS_FILE}")
set(entries "")
set(missing "")
foreach(name IN LISTS names)
  if(DECORATED)
    # A 32-bit __stdcall function is the text symbol _name@bytes.
    if(symbols MATCHES " T _${name}@([0-9]+)\n")
      list(APPEND entries "${name}@${CMAKE_MATCH_1}")
    else()
      list(APPEND missing "${name}")
    endif()
  elseif(symbols MATCHES " T ${name}\n")
    list(APPEND entries "${name}")
  else()
    list(APPEND missing "${name}")
  endif()
endforeach()
if(missing)
  if(DECORATED)
    message(FATAL_ERROR "exported names without a __stdcall definition: ${missing}")
  endif()
  message(FATAL_ERROR "exported names without a definition: ${missing}")
endif()
kq_write_def("${entries}" "${OUT}")
set(shipped "")
foreach(entry IN LISTS entries)
  string(REGEX REPLACE "@[0-9]+$" "" plain "${entry}")
  if(plain STREQUAL entry)
    list(APPEND shipped "${entry}")
  else()
    list(APPEND shipped "${entry} == ${plain}")
  endif()
endforeach()
kq_write_def("${shipped}" "${SHIPPED}")
