# zandoric_package(NAME DEPS dep... PRIVATE_DEPS dep... TEST_DEPS dep...) makes, for the
# folder src/NAME (DEPS are what its public headers need and reach every user; PRIVATE_DEPS
# only its own .cpp files, so their include paths and flags stay out of its users):
#   zandoric_NAME           the static library of every .cpp in the folder and in its
#                           internal/ sub-folder, except *_test.cpp;
#   zandoric_NAME_testutil  (when the folder has testutil/*.cpp) the package's own test
#                           helpers, linked only into its tests and into tests or benchmarks
#                           that name it;
#   zandoric_NAME_test      the test program of the *_test.cpp files of the folder and of
#                           internal/, registered with CTest.
# Headers are included as "NAME/x.h", "NAME/internal/x.h" and "NAME/testutil/x.h";
# scripts/check-deps keeps other packages to the public ones their DEPS declare.
# A program's own library (cmd/<program>/<folder>/, such as the desktop's shell) is a package
# in the same way, named as its target without "zandoric_" (ui_shell) and included by its
# path from the tree's root ("cmd/zandoric-ui/shell/x.h").
function(zandoric_package name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS;TEST_DEPS;TESTUTIL_DEPS" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/internal/*.cpp)
  file(GLOB tests CONFIGURE_DEPENDS ${dir}/*_test.cpp ${dir}/internal/*_test.cpp)
  file(GLOB testutil_srcs CONFIGURE_DEPENDS ${dir}/testutil/*.cpp)
  if(tests)
    list(REMOVE_ITEM srcs ${tests})
  endif()
  add_library(zandoric_${name} STATIC ${srcs})
  target_include_directories(zandoric_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${dir})
  if(NOT rel MATCHES "^src/")
    target_include_directories(zandoric_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  endif()
  target_link_libraries(zandoric_${name} PUBLIC ${ARG_DEPS})
  if(ARG_PRIVATE_DEPS)
    target_link_libraries(zandoric_${name} PRIVATE ${ARG_PRIVATE_DEPS})
  endif()
  if(testutil_srcs)
    add_library(zandoric_${name}_testutil STATIC ${testutil_srcs})
    target_link_libraries(zandoric_${name}_testutil PUBLIC zandoric_${name} ${ARG_TESTUTIL_DEPS}
                          zandoric_testing GTest::gtest)
    target_compile_options(zandoric_${name}_testutil PRIVATE ${ZANDORIC_TEST_COMPILE_OPTIONS})
  endif()
  if(tests)
    add_executable(zandoric_${name}_test ${tests})
    target_link_libraries(zandoric_${name}_test PRIVATE zandoric_${name} ${ARG_TEST_DEPS}
                          GTest::gtest GTest::gmock zandoric_test_main)
    target_compile_options(zandoric_${name}_test PRIVATE ${ZANDORIC_TEST_COMPILE_OPTIONS})
    if(testutil_srcs)
      target_link_libraries(zandoric_${name}_test PRIVATE zandoric_${name}_testutil)
    endif()
    gtest_discover_tests(zandoric_${name}_test
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "ZANDORIC_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  endif()
endfunction()
