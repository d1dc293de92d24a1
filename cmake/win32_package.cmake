# The archive for Windows users, made by every win32 build: kovax_qj-<version>-win32.zip
# holding bin/kovax_qj.dll, lib/libkovax_qj.dll.a (the import library for stdcall callers),
# lib/kovax_qj.def, include/kovax_qj.h and the getting-started and status-code pages.
set(KQ_WIN_PACKAGE kovax_qj-${PROJECT_VERSION}-win32)
set(KQ_WIN_PACKAGE_ROOT ${PROJECT_BINARY_DIR}/package)
set(KQ_WIN_STAGE ${KQ_WIN_PACKAGE_ROOT}/${KQ_WIN_PACKAGE})
set(KQ_WIN_ZIP ${PROJECT_BINARY_DIR}/${KQ_WIN_PACKAGE}.zip)
set(KQ_WIN_DOCS ${PROJECT_SOURCE_DIR}/docs/getting-started-windows.md
                ${PROJECT_SOURCE_DIR}/docs/status-codes.md)

add_custom_command(
  OUTPUT ${KQ_WIN_ZIP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${KQ_WIN_PACKAGE_ROOT}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KQ_WIN_STAGE}/bin ${KQ_WIN_STAGE}/lib
          ${KQ_WIN_STAGE}/include ${KQ_WIN_STAGE}/docs
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:kovax_qj> ${KQ_WIN_STAGE}/bin/
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_LINKER_FILE:kovax_qj> ${KQ_DEF} ${KQ_WIN_STAGE}/lib/
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/include/kovax_qj.h ${KQ_WIN_STAGE}/include/
  COMMAND ${CMAKE_COMMAND} -E copy ${KQ_WIN_DOCS} ${KQ_WIN_STAGE}/docs/
  COMMAND ${CMAKE_COMMAND} -E rm -f ${KQ_WIN_ZIP}
  COMMAND ${CMAKE_COMMAND} -E chdir ${KQ_WIN_PACKAGE_ROOT}
          ${CMAKE_COMMAND} -E tar cf ${KQ_WIN_ZIP} --format=zip ${KQ_WIN_PACKAGE}
  DEPENDS kovax_qj ${PROJECT_SOURCE_DIR}/include/kovax_qj.h ${KQ_WIN_DOCS}
  COMMENT "Packing ${KQ_WIN_PACKAGE}.zip"
  VERBATIM)
add_custom_target(kq_win32_package ALL DEPENDS ${KQ_WIN_ZIP})

if(KQ_BUILD_TESTS)
  add_test(NAME win32_package
           COMMAND ${CMAKE_COMMAND} -DZIP=${KQ_WIN_ZIP} -DPACKAGE=${KQ_WIN_PACKAGE}
                   -DBUILD_DIR=${PROJECT_BINARY_DIR} -DHEADER=${PROJECT_SOURCE_DIR}/include/kovax_qj.h
                   -P ${PROJECT_SOURCE_DIR}/cmake/check_win32_package.cmake)
  set_tests_properties(win32_package PROPERTIES LABELS install)
endif()
