# Checks the Windows archive: exactly the expected files, and the DLL, import library and
# header in it the same bytes as the build's.
# Usage: cmake -DZIP=... -DPACKAGE=... -DBUILD_DIR=... -DHEADER=... -P check_win32_package.cmake
set(work ${BUILD_DIR}/package-check)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${ZIP} WORKING_DIRECTORY ${work}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot unpack ${ZIP}")
endif()
file(GLOB_RECURSE found RELATIVE ${work} ${work}/*)
list(SORT found)
set(want ${PACKAGE}/bin/kovax_qj.dll ${PACKAGE}/docs/getting-started-windows.md
         ${PACKAGE}/docs/status-codes.md ${PACKAGE}/include/kovax_qj.h
         ${PACKAGE}/lib/kovax_qj.def ${PACKAGE}/lib/libkovax_qj.dll.a)
if(NOT found STREQUAL want)
  message(FATAL_ERROR "the archive holds\n  ${found}\nnot\n  ${want}")
endif()
foreach(pair "bin/kovax_qj.dll;${BUILD_DIR}/kovax_qj.dll"
             "lib/libkovax_qj.dll.a;${BUILD_DIR}/libkovax_qj.dll.a"
             "include/kovax_qj.h;${HEADER}")
  list(GET pair 0 inside)
  list(GET pair 1 original)
  file(SHA256 ${work}/${PACKAGE}/${inside} a)
  file(SHA256 ${original} b)
  if(NOT a STREQUAL b)
    message(FATAL_ERROR "${inside} in the archive differs from ${original}")
  endif()
endforeach()
message(STATUS "${PACKAGE}.zip holds the DLL, its import library, the header and the docs")
