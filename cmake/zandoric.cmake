# zandoric_package(NAME DEPS dep...) makes the static library zandoric_NAME from every
# .cpp in the folder except *_test.cpp, and the test program zandoric_NAME_test from the
# *_test.cpp files, registered with CTest.
function(zandoric_package name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(tests)
    list(REMOVE_ITEM srcs ${tests})
  endif()
  add_library(zandoric_${name} STATIC ${srcs})
  target_include_directories(zandoric_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(zandoric_${name} PUBLIC ${ARG_DEPS})
  if(tests)
    add_executable(zandoric_${name}_test ${tests})
    target_link_libraries(zandoric_${name}_test PRIVATE zandoric_${name} ${ARG_TEST_DEPS}
                          GTest::gtest GTest::gmock GTest::gtest_main)
    gtest_discover_tests(zandoric_${name}_test
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "ZANDORIC_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  endif()
endfunction()
