# The sleep timer on a test clock.
lumitune_test(sleep_timer_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/SleepTimerTest.cpp LIBS lumitune_sleeptimer LABELS nosan)
