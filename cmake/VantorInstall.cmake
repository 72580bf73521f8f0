# Installation (cmake --install): what goes where, in three components that
# become the three Debian packages (cmake/VantorPackage.cmake):
#
#   game    vantor, vantor-tool and vantor-replay in games/, their menu
#           entries, icons (hicolor), AppStream metainfo and manual pages (6)
#   data    car.dat in share/games/vantor/
#   server  vantor-scored in sbin/, its manual page (8) and systemd unit
#
# Debian puts games in /usr/games and their static data in /usr/share/games
# (the FHS layout Debian policy follows), manual pages of games in section 6
# and of system daemons in section 8. Every folder is relative to the
# prefix, and the programs find their data relative to themselves, so an
# installation works at any prefix (and under DESTDIR, and as a package).
include(GNUInstallDirs)

set(VANTOR_INSTALL_GAMESDIR "games" CACHE STRING
    "Folder of the game's programs, relative to the prefix")
set(VANTOR_INSTALL_GAMEDATADIR "${CMAKE_INSTALL_DATADIR}/games/vantor" CACHE STRING
    "Folder of the game's data archive, relative to the prefix")
foreach(dir VANTOR_INSTALL_GAMESDIR VANTOR_INSTALL_GAMEDATADIR CMAKE_INSTALL_SBINDIR
        CMAKE_INSTALL_DATADIR CMAKE_INSTALL_MANDIR)
  if(IS_ABSOLUTE "${${dir}}")
    message(FATAL_ERROR "${dir} must be relative to the prefix, not ${${dir}}")
  endif()
endforeach()

# The data folder as seen from each program folder ("../share/games/vantor").
file(RELATIVE_PATH VANTOR_DATA_FROM_GAMES "/prefix/${VANTOR_INSTALL_GAMESDIR}"
     "/prefix/${VANTOR_INSTALL_GAMEDATADIR}")
file(RELATIVE_PATH VANTOR_DATA_FROM_SBIN "/prefix/${CMAKE_INSTALL_SBINDIR}"
     "/prefix/${VANTOR_INSTALL_GAMEDATADIR}")
# The data search of the game (and of vantor-replay, built from the same
# code) and the score server's.
target_compile_definitions(vantor_datafile PRIVATE VANTOR_DATA_FROM_PROGRAM="${VANTOR_DATA_FROM_GAMES}")
target_compile_definitions(vantor-scored PRIVATE VANTOR_DATA_FROM_PROGRAM="${VANTOR_DATA_FROM_SBIN}")

# The AppStream id: reverse DNS of the project's domain.
set(VANTOR_APPSTREAM_ID "org.example.vantor.Vantor")

# ---------------------------------------------------------------------------
# game

install(TARGETS vantor vantor-tool vantor-replay
        RUNTIME DESTINATION ${VANTOR_INSTALL_GAMESDIR} COMPONENT game)
install(FILES data/desktop/vantor.desktop data/desktop/vantor-tool.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT game)
install(FILES data/desktop/${VANTOR_APPSTREAM_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT game)
# The folder exists once the icons are drawn (target vantor_icons).
install(DIRECTORY ${VANTOR_ICON_THEME_DIR}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons COMPONENT game)

# Manual pages are installed compressed, as Debian keeps them.
set(VANTOR_MAN_PAGES vantor.6 vantor-tool.6 vantor-replay.6 vantor-scored.8)
set(VANTOR_MAN_DIR ${CMAKE_BINARY_DIR}/man)
set(VANTOR_MAN_OUTPUTS)
foreach(page IN LISTS VANTOR_MAN_PAGES)
  set(source ${CMAKE_SOURCE_DIR}/docs/man/${page})
  set(output ${VANTOR_MAN_DIR}/${page}.gz)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VANTOR_MAN_DIR}
    # -n leaves the name and time out, so equal pages give equal files.
    COMMAND sh -c "gzip -9nc < \"$1\" > \"$2\"" sh ${source} ${output}
    DEPENDS ${source}
    COMMENT "Compressing the manual page ${page}"
    VERBATIM)
  list(APPEND VANTOR_MAN_OUTPUTS ${output})
  string(REGEX REPLACE ".*\\." "" section "${page}")
  if(section STREQUAL "8")
    set(component server)
  else()
    set(component game)
  endif()
  install(FILES ${output} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${component})
endforeach()
add_custom_target(vantor_man_pages ALL DEPENDS ${VANTOR_MAN_OUTPUTS})

# ---------------------------------------------------------------------------
# data

install(FILES ${VANTOR_CAR_DAT} DESTINATION ${VANTOR_INSTALL_GAMEDATADIR} COMPONENT data)

# Every package carries the licence, as Debian keeps it:
# share/doc/<package>/copyright.
foreach(package IN ITEMS game:vantor data:vantor-data server:vantor-scored)
  string(REPLACE ":" ";" parts "${package}")
  list(GET parts 0 component)
  list(GET parts 1 name)
  install(FILES data/package/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${name}
          COMPONENT ${component})
endforeach()

# ---------------------------------------------------------------------------
# server

install(TARGETS vantor-scored RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR} COMPONENT server)
# The run viewer of the /watch pages, from the web build (web/), beside
# car.dat where the server looks for it. Built only where Emscripten is
# installed: without it the package has no viewer and /watch says so.
set(VANTOR_VIEWER_DIR "${CMAKE_SOURCE_DIR}/build-web/viewer" CACHE PATH
    "The web build's viewer folder the server's package ships")
install(DIRECTORY "${VANTOR_VIEWER_DIR}/" DESTINATION ${VANTOR_INSTALL_GAMEDATADIR}/viewer
        COMPONENT server OPTIONAL)
# The whole game's page of /play, beside the viewer where the server looks
# for it; the server hands out its own car.dat, so the folder's copy stays
# out of the package.
set(VANTOR_PLAY_DIR "${CMAKE_SOURCE_DIR}/build-web/play" CACHE PATH
    "The web build's game page folder the server's package ships")
install(DIRECTORY "${VANTOR_PLAY_DIR}/" DESTINATION ${VANTOR_INSTALL_GAMEDATADIR}/play
        COMPONENT server OPTIONAL PATTERN "car.dat" EXCLUDE)
# The systemd unit names the program by its full path, which is known only
# when installing (a package installs under another prefix than the
# build's), so it is written then. systemd reads units from
# lib/systemd/system under /usr and /usr/local alike.
install(CODE "
  set(VANTOR_SCORED_PROGRAM \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_SBINDIR}/vantor-scored\")
  set(VANTOR_SCORED_DATA \"\${CMAKE_INSTALL_PREFIX}/${VANTOR_INSTALL_GAMEDATADIR}/car.dat\")
  configure_file(\"${CMAKE_SOURCE_DIR}/docs/vantor-scored.service.in\"
                 \"${CMAKE_BINARY_DIR}/install/vantor-scored.service\" @ONLY)
  file(INSTALL \"${CMAKE_BINARY_DIR}/install/vantor-scored.service\"
       DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\")
" COMPONENT server)
