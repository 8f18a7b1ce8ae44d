# The install test (cmake -P): installs the build into a scratch DESTDIR (below the build folder, or the user's cache for a build below /tmp),
# checks what went where, that the manifest lists everything (its removal leaves no file), validates the desktop entry, looks for build paths compiled into the
# installed programs, and runs the program-folder tests on the installed copy.
# -DBUILD=<build folder> -DTEST=<test program with the ProgramFolder tests>
set(stage ${BUILD}/installtest)
# The service has a private /tmp and /var/tmp, so its install refuses programs there: a build below
# them installs into the user's cache instead.
file(REAL_PATH ${BUILD} real)
if("${real}/" MATCHES "^/(var/)?tmp/" OR "${BUILD}/" MATCHES "^/(var/)?tmp/")
  string(MD5 hash "${real}")
  set(stage $ENV{HOME}/.cache/zevb-tests/installtest-${hash})
endif()
set(prefix /usr/local)
set(root ${stage}${prefix})
file(REMOVE_RECURSE ${stage})
# A real install's manifest stays as it was.
set(manifest ${BUILD}/install_manifest.txt)
if(EXISTS ${manifest})
  file(RENAME ${manifest} ${manifest}.kept)
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${stage} ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
file(STRINGS ${manifest} installed)
file(REMOVE ${manifest})
if(EXISTS ${manifest}.kept)
  file(RENAME ${manifest}.kept ${manifest})
endif()
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc}):\n${out}")
endif()

# Nothing outside the prefix.
file(GLOB_RECURSE written LIST_DIRECTORIES false RELATIVE ${stage} ${stage}/*)
foreach(file IN LISTS written)
  if(NOT file MATCHES "^usr/local/")
    message(FATAL_ERROR "Installed outside the prefix: /${file}")
  endif()
endforeach()

set(expected
  lib/zevbackup/zevbackup lib/zevbackup/zevbsched lib/zevbackup/zevbservice lib/zevbackup/zevbtaskcheck
  lib/zevbackup/zevbvss6.so lib/zevbackup/zevbackuphelp.html
  lib/zevbackup/plugins/plugin_mozprofile.so lib/zevbackup/plugins/plugin_mozprofile_firefox.zbp
  lib/zevbackup/plugins/plugin_dbdump.so lib/zevbackup/plugins/plugin_dbdump.zbp lib/zevbackup/plugins/zevbmysqldump.so
  lib/zevbackup/plugins/plugin_ostra.so lib/zevbackup/plugins/plugin_ostra.zbp
  bin/zevbackup bin/zevbsched bin/zevbservice
  share/applications/zevbackup.desktop
  share/icons/hicolor/16x16/apps/zevbackup.png share/icons/hicolor/48x48/apps/zevbackup.png
  share/icons/hicolor/256x256/apps/zevbackup.png)
foreach(file IN LISTS expected)
  if(NOT EXISTS ${root}/${file})
    message(FATAL_ERROR "Not installed: ${prefix}/${file}")
  endif()
endforeach()
foreach(program zevbackup zevbsched zevbservice)
  file(READ_SYMLINK ${root}/bin/${program} target)
  if(NOT target STREQUAL "../lib/zevbackup/${program}")
    message(FATAL_ERROR "${prefix}/bin/${program} links to ${target}")
  endif()
endforeach()
find_program(VALIDATE desktop-file-validate REQUIRED)
execute_process(COMMAND ${VALIDATE} ${root}/share/applications/zevbackup.desktop RESULT_VARIABLE rc
                OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT out STREQUAL "")
  message(FATAL_ERROR "desktop-file-validate: ${out}")
endif()

# No build path in the programs' constant data, as 8-bit or as UTF-16 text.
find_program(OBJCOPY objcopy REQUIRED)
string(HEX "${BUILD}" narrow)
string(REGEX REPLACE "(..)" "\\100" wide "${narrow}")
file(GLOB binaries ${root}/lib/zevbackup/zevb* ${root}/lib/zevbackup/plugins/*.so)
foreach(binary IN LISTS binaries)
  if(binary MATCHES "\\.html$")
    continue()
  endif()
  execute_process(COMMAND ${OBJCOPY} --dump-section .rodata=${stage}/rodata ${binary} ${stage}/copy
                  RESULT_VARIABLE rc ERROR_QUIET)
  if(rc EQUAL 0)
    file(READ ${stage}/rodata data HEX)
    string(FIND "${data}" "${narrow}" at8)
    string(FIND "${data}" "${wide}" at16)
    if(NOT at8 EQUAL -1 OR NOT at16 EQUAL -1)
      message(FATAL_ERROR "${binary} holds the build folder's path ${BUILD}")
    endif()
  endif()
  file(REMOVE ${stage}/rodata ${stage}/copy)
endforeach()

# The installed program started through its link, with its siblings found beside it.
execute_process(COMMAND ${CMAKE_COMMAND} -E env ZEVB_INSTALLED_PROGRAM=${root}/bin/zevbackup QT_QPA_PLATFORM=offscreen
                        ${TEST} --gtest_filter=ProgramFolder.*
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "The program-folder tests failed on the installed copy (${rc})")
endif()

# The README's removal: deleting what the manifest lists (the installed paths, without DESTDIR)
# leaves no file and no link behind.
foreach(file IN LISTS installed)
  file(REMOVE ${stage}${file})
endforeach()
file(GLOB_RECURSE left LIST_DIRECTORIES false ${stage}/*)
if(left)
  string(REPLACE ";" "\n" left "${left}")
  message(FATAL_ERROR "Left after deleting the files of the install manifest:\n${left}")
endif()
if(NOT stage STREQUAL "${BUILD}/installtest")
  file(REMOVE_RECURSE ${stage})
endif()
