# The Windows module: kovax_qj.dll for 32-bit Windows (every export __stdcall) or for x86-64,
# exporting exactly the names of exports/kovax_qj.exports undecorated, with an import library
# for mingw-w64 callers and one for MSVC (kovax_qj.lib), and the C and C++ runtimes linked in
# statically.

# Re-run the configuration when the list of names changes.
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/exports/kovax_qj.exports)

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(KQ_WIN64 ON)
  set(KQ_WIN_ARCH x64)
  set(KQ_DLLTOOL_MACHINE i386:x86-64)
else()
  set(KQ_WIN64 OFF)
  set(KQ_WIN_ARCH x86)
  set(KQ_DLLTOOL_MACHINE i386)
endif()

if(NOT CMAKE_DLLTOOL)
  find_program(CMAKE_DLLTOOL NAMES ${CMAKE_C_COMPILER_TARGET}-dlltool i686-w64-mingw32-dlltool dlltool
               REQUIRED)
endif()
if(NOT CMAKE_NM)
  find_program(CMAKE_NM NAMES i686-w64-mingw32-nm nm REQUIRED)
endif()
find_program(KQ_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 REQUIRED)

# The module definition names each export as its compiled symbol has it (on 32-bit Windows
# with the stdcall decoration name@bytes, which only the compiled objects know); it is made
# from the list after they are built, and fails the build for a listed name that is missing
# (or, on 32-bit Windows, not __stdcall).
set(KQ_DEF ${PROJECT_BINARY_DIR}/kovax_qj.def)
# The definition shipped in the release for applications' import libraries (see win32_def.cmake).
set(KQ_SHIPPED_DEF ${PROJECT_BINARY_DIR}/kovax_qj.shipped.def)
set(KQ_OBJECT_LIST ${PROJECT_BINARY_DIR}/kovax_qj_objects.txt)
file(GENERATE OUTPUT ${KQ_OBJECT_LIST}
     CONTENT "$<JOIN:$<TARGET_OBJECTS:kq_core_obj>;$<TARGET_OBJECTS:kq_platform_obj>,\n>\n")
add_custom_command(
  OUTPUT ${KQ_DEF} ${KQ_SHIPPED_DEF}
  COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DOBJECT_LIST=${KQ_OBJECT_LIST}
          -DEXPORTS_FILE=${PROJECT_SOURCE_DIR}/exports/kovax_qj.exports -DOUT=${KQ_DEF}
          -DSHIPPED=${KQ_SHIPPED_DEF}
          -DDECORATED=$<NOT:$<BOOL:${KQ_WIN64}>>
          -P ${PROJECT_SOURCE_DIR}/cmake/win32_def.cmake
  DEPENDS $<TARGET_OBJECTS:kq_core_obj> $<TARGET_OBJECTS:kq_platform_obj>
          ${PROJECT_SOURCE_DIR}/exports/kovax_qj.exports ${PROJECT_SOURCE_DIR}/cmake/win32_def.cmake
          ${PROJECT_SOURCE_DIR}/cmake/exports.cmake
  COMMENT "Writing the module definition kovax_qj.def"
  VERBATIM)
add_custom_target(kq_module_definition DEPENDS ${KQ_DEF})
add_dependencies(kq_module_definition kq_core_obj kq_platform_obj)
add_dependencies(kovax_qj kq_module_definition)

# The library's code is built without C++ exceptions (it throws none and calls nothing that
# does): the unwinder and the exception globals would bring winpthreads and emutls into the
# DLL, whose TLS slot and memory stay behind at every FreeLibrary. The stack protector's
# runtime (libssp) is linked in statically like the others.
target_compile_options(kq_core_obj PRIVATE -fno-exceptions -fstack-protector-strong)
target_compile_options(kq_platform_obj PRIVATE -fno-exceptions -fstack-protector-strong)
target_link_options(kovax_qj PRIVATE -fstack-protector-strong)
# The same for what is built after the library: kovax.exe and the test programs.
add_compile_options(-fstack-protector-strong)
add_link_options(-fstack-protector-strong)

set_target_properties(kovax_qj PROPERTIES PREFIX "" OUTPUT_NAME kovax_qj LINK_DEPENDS ${KQ_DEF})
target_link_libraries(kovax_qj PRIVATE hid setupapi)
# The runtimes go into the DLL itself.
target_link_options(kovax_qj PRIVATE ${KQ_DEF} -static -static-libgcc -static-libstdc++)

# The import library for MSVC's linker (and lld-link): the short import objects that
# llvm-dlltool makes from the module definition. Where the decorated name must be matched
# (32-bit), -k makes each symbol carry the decoration (_rf_beep@8) and import the undecorated
# name.
set(KQ_MSVC_IMPORT_LIBRARY ${PROJECT_BINARY_DIR}/kovax_qj.lib)
set(KQ_LLVM_DLLTOOL_ARGS -m ${KQ_DLLTOOL_MACHINE} -D kovax_qj.dll -d ${KQ_DEF}
                         -l ${KQ_MSVC_IMPORT_LIBRARY})

if(KQ_WIN64)
  # One calling convention and no decoration: the linker's own import library serves.
  add_custom_command(TARGET kovax_qj POST_BUILD
    COMMAND ${KQ_LLVM_DLLTOOL} ${KQ_LLVM_DLLTOOL_ARGS}
    COMMENT "Writing the import library for MSVC"
    VERBATIM)
else()
  # --kill-at exports the names without their decoration.
  target_link_options(kovax_qj PRIVATE -Wl,--kill-at)
  # The linker's own import library would name the undecorated symbols, which stdcall callers
  # cannot link against; dlltool -k makes one whose symbols carry the decoration and whose
  # imports are by the undecorated names.
  add_custom_command(TARGET kovax_qj POST_BUILD
    COMMAND ${CMAKE_DLLTOOL} -d ${KQ_DEF} -D kovax_qj.dll -k -l $<TARGET_LINKER_FILE:kovax_qj>
    COMMAND ${KQ_LLVM_DLLTOOL} ${KQ_LLVM_DLLTOOL_ARGS} -k
    COMMENT "Writing the import libraries for stdcall callers (mingw-w64 and MSVC)"
    VERBATIM)
endif()

# The version resource of a Windows module (file and product version = the library's, the
# image version too): kq_version_resource(target file description VFT_DLL|VFT_APP).
enable_language(RC)
function(kq_version_resource target file description type)
  set(KQ_RC_FILE ${file})
  set(KQ_RC_DESCRIPTION "${description}")
  set(KQ_RC_TYPE ${type})
  get_filename_component(KQ_RC_NAME ${file} NAME_WE)
  set(rc ${PROJECT_BINARY_DIR}/${target}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  # The image version in the PE header (CMake writes it from VERSION on Windows).
  set_target_properties(${target} PROPERTIES VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
endfunction()
kq_version_resource(kovax_qj kovax_qj.dll "kovax_qj contactless card reader library" VFT_DLL)

# The header's version macros are the project's version.
file(STRINGS ${PROJECT_SOURCE_DIR}/include/kovax_qj.h kq_version_lines REGEX "^#define KQ_VERSION_")
string(REGEX MATCH "MAJOR ([0-9]+)" _ "${kq_version_lines}")
set(kq_major ${CMAKE_MATCH_1})
string(REGEX MATCH "MINOR ([0-9]+)" _ "${kq_version_lines}")
set(kq_minor ${CMAKE_MATCH_1})
string(REGEX MATCH "PATCH ([0-9]+)" _ "${kq_version_lines}")
set(kq_patch ${CMAKE_MATCH_1})
if(NOT "${kq_major}.${kq_minor}.${kq_patch}" STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "include/kovax_qj.h says version ${kq_major}.${kq_minor}.${kq_patch}, "
                      "the project ${PROJECT_VERSION}")
endif()
