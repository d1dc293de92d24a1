# Checks the built kovax_qj.dll as a loader and a linker see it: a PE32 DLL (32-bit) or a
# PE32+ DLL (WIN64) whose export table names exactly the names of the exports list,
# undecorated; import libraries for mingw-w64 (IMPORT_LIBRARY) and MSVC (MSVC_IMPORT_LIBRARY)
# that give every one of them the symbol its callers' compilers use (on 32-bit Windows the
# __stdcall decoration name@bytes, importing the undecorated name); and imports from Windows
# system DLLs only, so that no runtime DLL (libgcc, libstdc++, winpthread) has to sit beside it.
# Arguments: OBJDUMP, NM, LLVM_READOBJ, DLL, IMPORT_LIBRARY, MSVC_IMPORT_LIBRARY, EXPORTS_FILE,
# WIN64.
cmake_policy(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/exports.cmake)

execute_process(COMMAND "${OBJDUMP}" -p "${DLL}" OUTPUT_VARIABLE pe RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed")
endif()
if(WIN64)
  set(kind "64-bit PE (PE32+)")
  set(format_ok "file format pei-x86-64")
  set(magic_ok "\nMagic[ \t]+020b[ \t]+\\(PE32\\+\\)")
else()
  set(kind "32-bit PE (PE32)")
  set(format_ok "file format pei-i386")
  set(magic_ok "\nMagic[ \t]+010b[ \t]+\\(PE32\\)")
endif()
if(NOT pe MATCHES "${format_ok}" OR NOT pe MATCHES "${magic_ok}")
  message(FATAL_ERROR "${DLL} is not a ${kind} image")
endif()
if(NOT pe MATCHES "\nCharacteristics 0x[0-9a-f]+\n([^\n]+\n)*[ \t]+DLL\n")
  message(FATAL_ERROR "${DLL} is not marked as a DLL")
endif()

kq_read_exports(wanted "${EXPORTS_FILE}")
list(SORT wanted)
list(LENGTH wanted n_wanted)

# The export names are the lines "[   n] name" after "[Ordinal/Name Pointer] Table".
string(FIND "${pe}" "[Ordinal/Name Pointer] Table" at)
if(at LESS 0)
  message(FATAL_ERROR "${DLL} has no export name table")
endif()
string(SUBSTRING "${pe}" ${at} -1 rest)
string(REGEX MATCH "Table\n((\t\\[ *[0-9]+\\] [^\n]*\n)*)" table "${rest}")
# Brackets would keep CMake from splitting a list: the "[   n] " prefixes go first.
string(REGEX REPLACE "\t\\[ *[0-9]+\\] ([^\n]*)\n" "\\1;" entries "${CMAKE_MATCH_1}")
string(REGEX REPLACE ";$" "" entries "${entries}")
list(SORT entries)
list(LENGTH entries n_exported)
if(NOT entries STREQUAL wanted)
  set(extra ${entries})
  list(REMOVE_ITEM extra ${wanted})
  set(missing ${wanted})
  list(REMOVE_ITEM missing ${entries})
  message(FATAL_ERROR "the export table (${n_exported} names) differs from the list "
                      "(${n_wanted}):\n not listed: ${extra}\n not exported: ${missing}")
endif()

# Import libraries name the function as the compiler does: on 32-bit Windows __imp__name@bytes
# for __stdcall, on x86-64 __imp_name.
execute_process(COMMAND "${NM}" "${IMPORT_LIBRARY}" OUTPUT_VARIABLE syms RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} ${IMPORT_LIBRARY} failed")
endif()
set(not_found "")
foreach(name IN LISTS wanted)
  if(WIN64)
    set(symbol " I __imp_${name}\n")
  else()
    set(symbol " I __imp__${name}@[0-9]+\n")
  endif()
  if(NOT syms MATCHES "${symbol}")
    list(APPEND not_found ${name})
  endif()
endforeach()
if(not_found)
  message(FATAL_ERROR "exports without their symbol in ${IMPORT_LIBRARY}: ${not_found}")
endif()

# The MSVC import library: one short import object per export, each with the function's
# symbol, its __imp_ pointer and how the loader's name is made from it (on 32-bit Windows
# "undecorate": _rf_beep@8 imports rf_beep; on x86-64 "name", taken as it stands).
execute_process(COMMAND "${LLVM_READOBJ}" "${MSVC_IMPORT_LIBRARY}" OUTPUT_VARIABLE lib
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${LLVM_READOBJ} ${MSVC_IMPORT_LIBRARY} failed")
endif()
string(REGEX MATCHALL
       "Format: COFF-import-file\nType: [a-z]+\nName type: [a-z]+\nSymbol: [^\n]+\nSymbol: [^\n]+"
       members "${lib}")
if(WIN64)
  set(member_form "Type: code\nName type: name\nSymbol: __imp_([A-Za-z0-9_]+)\nSymbol: ([A-Za-z0-9_]+)$")
else()
  set(member_form
      "Type: code\nName type: undecorate\nSymbol: __imp__([A-Za-z0-9_]+)@[0-9]+\nSymbol: _([A-Za-z0-9_]+)@[0-9]+$")
endif()
set(msvc_names "")
foreach(member IN LISTS members)
  if(NOT member MATCHES "${member_form}" OR NOT CMAKE_MATCH_1 STREQUAL CMAKE_MATCH_2)
    message(FATAL_ERROR "an import of ${MSVC_IMPORT_LIBRARY} is not of the expected form:\n${member}")
  endif()
  list(APPEND msvc_names ${CMAKE_MATCH_1})
endforeach()
list(SORT msvc_names)
if(NOT msvc_names STREQUAL wanted)
  message(FATAL_ERROR "${MSVC_IMPORT_LIBRARY} imports\n  ${msvc_names}\nnot the list\n  ${wanted}")
endif()

string(REGEX MATCHALL "\tDLL Name: [^\n]+" imports "${pe}")
list(TRANSFORM imports REPLACE "^\tDLL Name: " "")
list(TRANSFORM imports TOLOWER)
# advapi32: the stack protector seeds its guard from CryptGenRandom.
set(system_dlls kernel32.dll hid.dll setupapi.dll msvcrt.dll advapi32.dll)
set(foreign ${imports})
list(REMOVE_ITEM foreign ${system_dlls})
if(foreign)
  message(FATAL_ERROR "${DLL} imports from DLLs that are not Windows system DLLs: ${foreign}")
endif()
if(NOT imports)
  message(FATAL_ERROR "no import table read from ${DLL}")
endif()
message(STATUS "kovax_qj.dll: ${kind} DLL exporting exactly the ${n_wanted} listed names, "
               "both import libraries naming them all, importing only ${imports}")
