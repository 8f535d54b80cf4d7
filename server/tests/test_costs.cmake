# Read by ctest after the discovered tests (TEST_INCLUDE_FILES, through the
# file veltrano_test_costs writes): the cost of every gtest test below the
# folders in `cost_sources` that declares one beside it, TEST_COST(<seconds>)
# or TEST_COST(<seconds>, HOLDS_CORE) directly above its TEST or TEST_F
# (support/test_cost.hpp). A TEST_COST anywhere else stops ctest with the
# file's name: a cost is never lost without a word.
set(cost_pattern "TEST_COST\\(([0-9]+)(, *HOLDS_CORE)?\\)[ \t\r\n]*TEST(_F)?\\(([A-Za-z0-9_]+),[ \t\r\n]*([A-Za-z0-9_]+)\\)")
foreach(dir IN LISTS cost_sources)
  file(GLOB_RECURSE sources "${dir}/*.cpp")
  foreach(source IN LISTS sources)
    file(READ "${source}" text)
    string(FIND "${text}" "TEST_COST(" at)
    if(at EQUAL -1)
      continue()
    endif()
    # Without its semicolons the text is one string to CMake, not a list.
    string(REPLACE ";" "" text "${text}")
    string(REGEX MATCHALL "TEST_COST\\(" declared "${text}")
    string(REGEX MATCHALL "${cost_pattern}" costs "${text}")
    list(LENGTH declared declared_count)
    list(LENGTH costs cost_count)
    if(NOT declared_count EQUAL cost_count)
      message(FATAL_ERROR "${source}: a TEST_COST(<seconds>[, HOLDS_CORE]); stands elsewhere than directly above a TEST or TEST_F")
    endif()
    foreach(cost IN LISTS costs)
      string(REGEX MATCH "${cost_pattern}" cost "${cost}")
      set(properties COST ${CMAKE_MATCH_1})
      if(CMAKE_MATCH_2)
        list(APPEND properties RESOURCE_GROUPS cores:1)
      endif()
      set_tests_properties(${CMAKE_MATCH_4}.${CMAKE_MATCH_5} PROPERTIES ${properties})
    endforeach()
  endforeach()
endforeach()
