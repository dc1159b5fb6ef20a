# The sleep timer, a library of its own that the player's core links (QtCore only, no widgets).
add_library(lumitune_sleeptimer STATIC ${CMAKE_CURRENT_LIST_DIR}/SleepTimer.h ${CMAKE_CURRENT_LIST_DIR}/SleepTimer.cpp)
target_include_directories(lumitune_sleeptimer PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(lumitune_sleeptimer PUBLIC Qt6::Core)
lumitune_warnings(lumitune_sleeptimer)
