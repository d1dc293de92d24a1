# The Windows release, made by the win64 build from itself and the win32 build (whose folder
# KQ_WIN32_BUILD_DIR names; the win64 preset sets it, build the win32 preset first):
# kovax_qj-<version>-windows.zip and its -debug twin with their SHA256SUMS, packed by pack_windows_release.cmake on
# every build, and checked by tests/windows/release_test.sh.
set(KQ_WIN32_BUILD_DIR "" CACHE PATH
    "The win32 build, whose DLL, import libraries and kovax.exe the Windows release takes")
if(NOT KQ_WIN64 OR KQ_WIN32_BUILD_DIR STREQUAL "")
  return()
endif()

set(KQ_RELEASE_NAME kovax_qj-${PROJECT_VERSION}-windows)
set(KQ_RELEASE_ZIP ${PROJECT_BINARY_DIR}/${KQ_RELEASE_NAME}.zip)
set(KQ_RELEASE_DEBUG_ZIP ${PROJECT_BINARY_DIR}/${KQ_RELEASE_NAME}-debug.zip)
add_custom_target(kq_windows_release ALL
  COMMAND ${CMAKE_COMMAND} -DX86=${KQ_WIN32_BUILD_DIR} -DX64=${PROJECT_BINARY_DIR}
          -DSOURCE=${PROJECT_SOURCE_DIR} -DOUT=${PROJECT_BINARY_DIR} -DVERSION=${PROJECT_VERSION}
          -DOBJCOPY=${CMAKE_OBJCOPY} -P ${PROJECT_SOURCE_DIR}/cmake/pack_windows_release.cmake
  BYPRODUCTS ${KQ_RELEASE_ZIP} ${KQ_RELEASE_DEBUG_ZIP} ${PROJECT_BINARY_DIR}/SHA256SUMS
  COMMENT "Packing ${KQ_RELEASE_NAME}.zip from ${KQ_WIN32_BUILD_DIR} and this build"
  VERBATIM)
add_dependencies(kq_windows_release kovax_qj kovax)

if(KQ_BUILD_TESTS)
  add_test(NAME windows_release
           COMMAND ${CMAKE_COMMAND} -E env ${KQ_WINE_ENV}
                   sh ${PROJECT_SOURCE_DIR}/tests/windows/release_test.sh ${KQ_RELEASE_ZIP}
                   ${KQ_RELEASE_DEBUG_ZIP} ${PROJECT_SOURCE_DIR} ${CMAKE_OBJDUMP} ${KQ_WINE_PROGRAM}
                   ${KQ_WIN32_BUILD_DIR}/kq_load_dll.exe $<TARGET_FILE:kq_load_dll>)
  set_tests_properties(windows_release PROPERTIES LABELS windows FIXTURES_REQUIRED wine
                                                  RESOURCE_LOCK wineprefix TIMEOUT 600)
endif()
