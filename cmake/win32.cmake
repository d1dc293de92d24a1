# The Windows module: kovax_qj.dll for 32-bit Windows, exporting exactly the names of
# exports/kovax_qj.exports undecorated (every one __stdcall), with an import library for
# stdcall callers, and the C and C++ runtimes linked in statically.

# Re-run the configuration when the list of names changes.
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/exports/kovax_qj.exports)

if(NOT CMAKE_DLLTOOL)
  find_program(CMAKE_DLLTOOL NAMES ${CMAKE_C_COMPILER_TARGET}-dlltool i686-w64-mingw32-dlltool dlltool
               REQUIRED)
endif()
if(NOT CMAKE_NM)
  find_program(CMAKE_NM NAMES i686-w64-mingw32-nm nm REQUIRED)
endif()

# The module definition names each export with its stdcall decoration (name@bytes), which
# only the compiled objects know; it is made from the list after they are built, and fails
# the build for a listed name that is missing or not __stdcall.
set(KQ_DEF ${PROJECT_BINARY_DIR}/kovax_qj.def)
set(KQ_OBJECT_LIST ${PROJECT_BINARY_DIR}/kovax_qj_objects.txt)
file(GENERATE OUTPUT ${KQ_OBJECT_LIST}
     CONTENT "$<JOIN:$<TARGET_OBJECTS:kq_core_obj>;$<TARGET_OBJECTS:kq_platform_obj>,\n>\n")
add_custom_command(
  OUTPUT ${KQ_DEF}
  COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DOBJECT_LIST=${KQ_OBJECT_LIST}
          -DEXPORTS_FILE=${PROJECT_SOURCE_DIR}/exports/kovax_qj.exports -DOUT=${KQ_DEF}
          -P ${PROJECT_SOURCE_DIR}/cmake/win32_def.cmake
  DEPENDS $<TARGET_OBJECTS:kq_core_obj> $<TARGET_OBJECTS:kq_platform_obj>
          ${PROJECT_SOURCE_DIR}/exports/kovax_qj.exports ${PROJECT_SOURCE_DIR}/cmake/win32_def.cmake
  COMMENT "Writing the module definition kovax_qj.def"
  VERBATIM)
add_custom_target(kq_module_definition DEPENDS ${KQ_DEF})
add_dependencies(kq_module_definition kq_core_obj kq_platform_obj)
add_dependencies(kovax_qj kq_module_definition)

set_target_properties(kovax_qj PROPERTIES PREFIX "" OUTPUT_NAME kovax_qj LINK_DEPENDS ${KQ_DEF})
target_link_libraries(kovax_qj PRIVATE hid setupapi)
# --kill-at exports the names without their decoration; the runtimes go into the DLL itself.
target_link_options(kovax_qj PRIVATE ${KQ_DEF} -Wl,--kill-at -static -static-libgcc -static-libstdc++)

# The linker's own import library would name the undecorated symbols, which stdcall callers
# cannot link against; dlltool -k makes one whose symbols carry the decoration and whose
# imports are by the undecorated names.
add_custom_command(TARGET kovax_qj POST_BUILD
  COMMAND ${CMAKE_DLLTOOL} -d ${KQ_DEF} -D kovax_qj.dll -k -l $<TARGET_LINKER_FILE:kovax_qj>
  COMMENT "Writing the import library for stdcall callers"
  VERBATIM)
