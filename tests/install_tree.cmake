# Installs the build into a scratch prefix and checks what lands there: the versioned
# library whose dynamic symbols are exactly the exported names, the header, the pkg-config
# file and CMake package, kovax and kovax-sim with their man pages, the udev rules and the
# Python package.
set(prefix ${BUILD_DIR}/install-check)
file(REMOVE_RECURSE ${prefix})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()
file(GLOB libdir_candidates ${prefix}/lib*/libkovax_qj.so.1)
list(LENGTH libdir_candidates found)
if(NOT found EQUAL 1)
  message(FATAL_ERROR "libkovax_qj.so.1 not installed")
endif()
list(GET libdir_candidates 0 lib)
get_filename_component(libdir ${lib} DIRECTORY)
foreach(f ${libdir}/libkovax_qj.so ${libdir}/pkgconfig/kovax_qj.pc ${prefix}/include/kovax_qj.h
          ${prefix}/bin/kovax-sim ${prefix}/bin/kovax ${libdir}/cmake/kovax_qj/kovax_qjConfig.cmake
          ${libdir}/cmake/kovax_qj/kovax_qjConfigVersion.cmake
          ${prefix}/lib/udev/rules.d/70-kovax-qj.rules ${prefix}/share/man/man1/kovax.1
          ${prefix}/share/man/man1/kovax-sim.1
          ${prefix}/lib/python3/dist-packages/kovax_qj/__init__.py
          ${prefix}/lib/python3/dist-packages/kovax_qj/_location.py)
  if(NOT EXISTS ${f})
    message(FATAL_ERROR "missing from the installed tree: ${f}")
  endif()
endforeach()
execute_process(COMMAND readelf -d ${lib} OUTPUT_VARIABLE dyn)
if(NOT dyn MATCHES "SONAME\\) *Library soname: \\[libkovax_qj.so.1\\]")
  message(FATAL_ERROR "SONAME is not libkovax_qj.so.1")
endif()
execute_process(COMMAND nm -D --defined-only ${lib} OUTPUT_VARIABLE syms)
string(REGEX MATCHALL "[^\n]+" lines "${syms}")
set(exported "")
foreach(l IN LISTS lines)
  string(REGEX REPLACE "^.* ([^ @]+)(@.*)?$" "\\1" name "${l}")
  if(NOT name STREQUAL "KOVAX_QJ_1")
    list(APPEND exported ${name})
  endif()
endforeach()
list(SORT exported)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/exports.cmake)
kq_read_exports(wanted "${EXPORTS_FILE}")
list(SORT wanted)
if(NOT exported STREQUAL wanted)
  message(FATAL_ERROR "exported symbols differ from the export list:\n got: ${exported}\n want: ${wanted}")
endif()
list(LENGTH wanted n)
message(STATUS "installed tree exports exactly the ${n} listed names")
