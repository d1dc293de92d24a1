# Packs the Windows release from the 32-bit and 64-bit builds: kovax_qj-VERSION-windows.zip
# with x86/ and x64/ (the DLL and kovax.exe stripped of their symbols and debug sections, the
# mingw-w64 import library, the MSVC import library kovax_qj.lib, the module definition that
# names the undecorated names the DLL exports), include/kovax_qj.h, the Python package, the
# Windows pages of docs/, README.txt and LICENSE.txt; kovax_qj-VERSION-windows-debug.zip with
# the debug sections taken out (x86/ and x64/ kovax_qj.dll.debug and kovax.exe.debug), which
# the stripped files name by their debug link; and SHA256SUMS of both archives.
# Arguments: X86 (the win32 build), X64 (the win64 build), SOURCE, OUT, VERSION, OBJCOPY
# (mingw-w64's objcopy, which reads PE files of both widths).
set(name kovax_qj-${VERSION}-windows)
set(root ${OUT}/release)
set(stage ${root}/${name})
set(debug ${root}/${name}-debug)

foreach(dir IN ITEMS "${X86}" "${X64}")
  foreach(f kovax_qj.dll libkovax_qj.dll.a kovax_qj.lib kovax_qj.shipped.def tools/kovax.exe)
    if(NOT EXISTS "${dir}/${f}")
      message(FATAL_ERROR "${dir}/${f} is missing: build the win32 and win64 presets first "
                          "(cmake --build --preset win32; cmake --build --preset win64)")
    endif()
  endforeach()
endforeach()

file(REMOVE_RECURSE ${root})
file(MAKE_DIRECTORY ${stage}/x86 ${stage}/x64 ${stage}/include ${stage}/docs ${stage}/python
                    ${debug}/x86 ${debug}/x64)

# The debug sections go to FILE.debug in the debug tree; the copy in the release loses its
# symbol table and debug sections and keeps a link to that file (its name and checksum) for
# debuggers.
function(split_debug from to debug_file)
  execute_process(COMMAND ${OBJCOPY} --only-keep-debug ${from} ${debug_file} RESULT_VARIABLE rc)
  if(rc EQUAL 0)
    execute_process(COMMAND ${OBJCOPY} --strip-all --add-gnu-debuglink=${debug_file} ${from} ${to}
                    RESULT_VARIABLE rc)
  endif()
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJCOPY} could not split the debug sections of ${from}")
  endif()
endfunction()

foreach(pair "x86;${X86}" "x64;${X64}")
  list(GET pair 0 arch)
  list(GET pair 1 dir)
  split_debug(${dir}/kovax_qj.dll ${stage}/${arch}/kovax_qj.dll ${debug}/${arch}/kovax_qj.dll.debug)
  split_debug(${dir}/tools/kovax.exe ${stage}/${arch}/kovax.exe ${debug}/${arch}/kovax.exe.debug)
  file(COPY ${dir}/libkovax_qj.dll.a ${dir}/kovax_qj.lib DESTINATION ${stage}/${arch})
  # The names as the DLL exports them, in the form the build wrote for applications.
  configure_file(${dir}/kovax_qj.shipped.def ${stage}/${arch}/kovax_qj.def COPYONLY)
endforeach()

file(COPY ${SOURCE}/include/kovax_qj.h DESTINATION ${stage}/include)
file(COPY ${SOURCE}/docs/getting-started-windows.md ${SOURCE}/docs/status-codes.md
     DESTINATION ${stage}/docs)
configure_file(${SOURCE}/packaging/windows/README.txt ${stage}/README.txt @ONLY NEWLINE_STYLE CRLF)
configure_file(${SOURCE}/LICENSE ${stage}/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)

# The Python package, with the note of where the library is that an install writes: here the
# DLL of the interpreter's own width, x86/ or x64/ beside the python/ folder.
file(COPY ${SOURCE}/bindings/python/kovax_qj DESTINATION ${stage}/python
     PATTERN __pycache__ EXCLUDE)
file(WRITE ${stage}/python/kovax_qj/_location.py
     "\"\"\"Where the library is, relative to this package: the Windows archive's DLL of the\n"
     "interpreter's width (a 64-bit Python cannot load a 32-bit DLL, nor the reverse).\"\"\"\n\n"
     "import struct\n\n"
     "LIBRARY = \"../../%s/kovax_qj.dll\" % (\"x64\" if struct.calcsize(\"P\") == 8 else \"x86\")\n")

foreach(tree ${name} ${name}-debug)
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${OUT}/${tree}.zip --format=zip ${tree}
                  WORKING_DIRECTORY ${root} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "could not pack ${OUT}/${tree}.zip")
  endif()
endforeach()
# The checksums, in the form sha256sum -c reads.
set(sums "")
foreach(tree ${name} ${name}-debug)
  file(SHA256 ${OUT}/${tree}.zip hash)
  string(APPEND sums "${hash}  ${tree}.zip\n")
endforeach()
file(WRITE ${OUT}/SHA256SUMS "${sums}")
message(STATUS "packed ${OUT}/${name}.zip and ${OUT}/${name}-debug.zip, with SHA256SUMS")
