# The Debian packages, one per install component (cmake/VantorInstall.cmake):
#
#   vantor         the game, Vantor Tool and vantor-replay (needs vantor-data)
#   vantor-data    car.dat, the same on every architecture
#   vantor-scored  the score server (needs vantor-data, not the desktop)
#
#   cd build && cpack -G DEB        # vantor_0.1-1_amd64.deb, ...
#
# The libraries each program needs come from dpkg-shlibdeps (dpkg-dev).
# Each package's description starts with its own summary line, so no
# summary for them all is set; CPack indents the rest as Debian wants it.
# Packages always install under /usr, whatever prefix the build has.
set(CPACK_PACKAGE_NAME "vantor")
set(CPACK_PACKAGE_VENDOR "The Vantor developers")
set(CPACK_PACKAGE_CONTACT "The Vantor developers <dev@vantor.example.org>")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL game data server)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION "games")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://vantor.example.org/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Each package names the data package at exactly its own version.
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(CPACK_COMPONENT_GAME_DEPENDS data)
set(CPACK_DEBIAN_GAME_PACKAGE_NAME "vantor")
set(CPACK_COMPONENT_GAME_DESCRIPTION
    "side-view arcade driving game
Drive a small car from left to right over a rolling road seen from the
side: button 1 accelerates, button 0 brakes, gravity along the slope does
the rest. Fly over crests without landing too hard, beat the records of
fifteen routes, watch the replays of the best runs.

Vantor Tool edits the game's settings, downloads the online score table
and uploads replays to the score server. vantor-replay checks and makes
replay files.")

set(CPACK_DEBIAN_DATA_PACKAGE_NAME "vantor-data")
set(CPACK_DEBIAN_DATA_PACKAGE_ARCHITECTURE "all")
set(CPACK_COMPONENT_DATA_DESCRIPTION
    "side-view arcade driving game - data
The data archive of Vantor: pictures, music and routes. The game and the
score server read it.")

set(CPACK_COMPONENT_SERVER_DEPENDS data)
set(CPACK_DEBIAN_SERVER_PACKAGE_NAME "vantor-scored")
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION "net")
set(CPACK_COMPONENT_SERVER_DESCRIPTION
    "score server for the Vantor driving game
Re-runs every uploaded replay with the game's own simulation and ranks only
the runs it saw happen; serves the online score table the game downloads,
the entry page for the players' initials and a public leaderboard. Comes
with a systemd unit (not enabled).")

include(CPack)
