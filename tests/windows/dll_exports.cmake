# Checks the built kovax_qj.dll as a loader and a linker see it: a PE32 DLL whose export table
# names exactly the names of the exports list, undecorated; an import library that gives every
# one of them its __stdcall decoration (name@bytes); and imports from Windows system DLLs only,
# so that no runtime DLL (libgcc, libstdc++, winpthread) has to sit beside it.
# Arguments: OBJDUMP, NM, DLL, IMPORT_LIBRARY, EXPORTS_FILE.
execute_process(COMMAND "${OBJDUMP}" -p "${DLL}" OUTPUT_VARIABLE pe RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed")
endif()
if(NOT pe MATCHES "file format pei-i386" OR NOT pe MATCHES "\nMagic[ \t]+010b[ \t]+\\(PE32\\)")
  message(FATAL_ERROR "${DLL} is not a 32-bit PE (PE32) image")
endif()
if(NOT pe MATCHES "\nCharacteristics 0x[0-9a-f]+\n([^\n]+\n)*[ \t]+DLL\n")
  message(FATAL_ERROR "${DLL} is not marked as a DLL")
endif()

file(STRINGS "${EXPORTS_FILE}" wanted REGEX "^[A-Za-z_]")
list(TRANSFORM wanted STRIP)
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

# Import libraries name the function as the compiler does: __imp__name@bytes for __stdcall.
execute_process(COMMAND "${NM}" "${IMPORT_LIBRARY}" OUTPUT_VARIABLE syms RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} ${IMPORT_LIBRARY} failed")
endif()
set(not_stdcall "")
foreach(name IN LISTS wanted)
  if(NOT syms MATCHES " I __imp__${name}@[0-9]+\n")
    list(APPEND not_stdcall ${name})
  endif()
endforeach()
if(not_stdcall)
  message(FATAL_ERROR "exports without a __stdcall symbol in the import library: ${not_stdcall}")
endif()

string(REGEX MATCHALL "\tDLL Name: [^\n]+" imports "${pe}")
list(TRANSFORM imports REPLACE "^\tDLL Name: " "")
list(TRANSFORM imports TOLOWER)
set(system_dlls kernel32.dll hid.dll setupapi.dll msvcrt.dll)
set(foreign ${imports})
list(REMOVE_ITEM foreign ${system_dlls})
if(foreign)
  message(FATAL_ERROR "${DLL} imports from DLLs that are not Windows system DLLs: ${foreign}")
endif()
if(NOT imports)
  message(FATAL_ERROR "no import table read from ${DLL}")
endif()
message(STATUS "kovax_qj.dll: PE32 DLL exporting exactly the ${n_wanted} listed names, all "
               "__stdcall, importing only ${imports}")
