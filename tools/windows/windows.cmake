# The Windows build of kovax (kovax.exe), included by tools/CMakeLists.txt: the same sources
# with the Win32 platform, a header of POSIX spellings put ahead of each of them, and
# the pseudo-terminal server of --sim replaced by one that says it is not available. Files
# are binary (binmode.o): dumps are written byte for byte, output lines end in LF alone.
set(KQ_TOOL_WINDOWS_DIR ${CMAKE_CURRENT_LIST_DIR})
target_sources(kq_tool PRIVATE ${KQ_TOOL_WINDOWS_DIR}/no_pty.cpp)
foreach(t kq_tool kq_dump_formats kovax)
  target_compile_options(${t} PRIVATE -include ${KQ_TOOL_WINDOWS_DIR}/posix_shim.h)
endforeach()
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=binmode.o
                OUTPUT_VARIABLE KQ_MINGW_BINMODE OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT EXISTS "${KQ_MINGW_BINMODE}")
  message(FATAL_ERROR "mingw-w64's binmode.o not found")
endif()
target_link_libraries(kovax PRIVATE ${KQ_MINGW_BINMODE} hid setupapi)
target_link_options(kovax PRIVATE -static -static-libgcc -static-libstdc++)
kq_version_resource(kovax kovax.exe "kovax, command-line tool for kovax_qj card readers" VFT_APP)
