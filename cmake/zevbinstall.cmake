# The install: the program folder (programs, plugins/, help file, shadow-copy helper) under the
# library folder, the user-run programs linked into the programs folder, the desktop entry and
# the icon. Nothing is written outside the prefix: the service unit is written by the programs.
set(ZEVB_PROGRAMS zevbackup zevbsched zevbservice zevbtaskcheck)
foreach(program IN LISTS ZEVB_PROGRAMS)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${ZEVB_INSTALL_PROGRAM_DIR})
  endif()
endforeach()
if(TARGET zevbvss6)
  install(TARGETS zevbvss6 LIBRARY DESTINATION ${ZEVB_INSTALL_PROGRAM_DIR})
endif()
if(TARGET zevbmysqldump)
  install(TARGETS zevbmysqldump LIBRARY DESTINATION ${ZEVB_INSTALL_PROGRAM_DIR}/plugins)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/ui/main/help/zevbackuphelp.html DESTINATION ${ZEVB_INSTALL_PROGRAM_DIR})

# Links in the programs folder; each program finds its siblings through its resolved path. The
# links are made in the build folder and installed as links, so the install manifest lists them.
set(links ${PROJECT_BINARY_DIR}/installlinks)
file(MAKE_DIRECTORY ${links})
foreach(program zevbackup zevbsched zevbservice)
  if(IS_ABSOLUTE ${ZEVB_INSTALL_PROGRAM_DIR})
    set(target ${ZEVB_INSTALL_PROGRAM_DIR}/${program})
  else()
    file(RELATIVE_PATH target /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${ZEVB_INSTALL_PROGRAM_DIR}/${program})
  endif()
  file(CREATE_LINK ${target} ${links}/${program} SYMBOLIC)
  install(FILES ${links}/${program} DESTINATION ${CMAKE_INSTALL_BINDIR})
endforeach()

install(FILES ${PROJECT_SOURCE_DIR}/ui/main/zevbackup.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size 16 22 24 32 48 64 128 256)
  install(FILES ${PROJECT_SOURCE_DIR}/ui/main/icons/${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME zevbackup.png)
endforeach()

# "programs": what the programs need at run time (scripts/run.sh builds only this).
get_property(shipped_plugins GLOBAL PROPERTY ZEVB_SHIPPED_PLUGINS)
add_custom_target(programs)
foreach(target IN LISTS ZEVB_PROGRAMS shipped_plugins ITEMS zevbvss6 zevbmysqldump zevbackup_help)
  if(TARGET ${target})
    add_dependencies(programs ${target})
  endif()
endforeach()
