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

# Links in the programs folder; each program finds its siblings through its resolved path.
foreach(program zevbackup zevbsched zevbservice)
  install(CODE "
    set(folder \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    file(RELATIVE_PATH target \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\"
         \"\${CMAKE_INSTALL_PREFIX}/${ZEVB_INSTALL_PROGRAM_DIR}/${program}\")
    file(MAKE_DIRECTORY \"\${folder}\")
    file(REMOVE \"\${folder}/${program}\")
    file(CREATE_LINK \"\${target}\" \"\${folder}/${program}\" SYMBOLIC)
    message(STATUS \"Installing: \${folder}/${program} -> \${target}\")")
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
