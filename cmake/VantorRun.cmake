# The deterministic run, one list for every build that needs it (the native
# build's vantor_run, the web build): the route tables and their generators,
# the data archive they are read from, the simulation, the button counters,
# the replay recorder, files and player, the record files, and the re-run of
# a replay frame by frame. None of it reaches the engine, a window, a sound
# device or the network; it rests on common/ alone.
set(VANTOR_RUN_SOURCES
    engine/ldaloader.cpp
    game/car.buttons.cpp
    game/car.course.cpp
    game/car.ee.cpp
    game/car.replay.cpp
    game/car.sim.cpp
    tools/replaytool/replayrun.cpp)
