# Fails when kovax_qj.dll (as built, with its symbol table) holds any symbol of winpthreads or
# of emutls: the library's lock and per-thread value use the Win32 API directly.
# Arguments: NM, DLL.
execute_process(COMMAND "${NM}" "${DLL}" OUTPUT_VARIABLE syms RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} ${DLL} failed")
endif()
string(REGEX MATCHALL "[^ \n]*(pthread|emutls)[^ \n]*" found "${syms}")
if(found)
  list(REMOVE_DUPLICATES found)
  message(FATAL_ERROR "${DLL} carries the thread runtime: ${found}")
endif()
message(STATUS "${DLL}: no winpthreads or emutls symbols")
