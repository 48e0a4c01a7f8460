# Small helpers so that each folder's CMakeLists.txt stays a few lines long.
# Sources are globbed per folder: adding a file needs no edit here.

# wirepost_library(NAME LIBS lib...) : a static library of the folder's *.cpp.
function(wirepost_library name)
  cmake_parse_arguments(A "" "" "LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  add_library(${name} STATIC ${srcs})
  target_link_libraries(${name} PUBLIC ${A_LIBS})
endfunction()

# wirepost_test(NAME [GUI] LIBS lib... [LABELS l...] [TIMEOUT s] [LOCK resource]
#               [SERIAL gtest-filter]) : one GoogleTest program of the folder's *.cpp, with a main
# that creates a QCoreApplication (QApplication with GUI).
# LOCK: every test of the program holds that RESOURCE_LOCK, so ctest runs no two of them side by
# side: for the suites whose tests each start several processes (two copies of the program, a
# relay, a peer), which would otherwise run -j at a time and starve one another's calls.
# SERIAL: the tests the filter matches run with RUN_SERIAL, alone, with nothing beside them: a
# test that starts more processes at once than a small machine has cores.
function(wirepost_test name)
  cmake_parse_arguments(A "GUI" "TIMEOUT;LOCK;SERIAL" "LIBS;LABELS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  add_executable(${name} ${srcs})
  if(A_GUI)
    target_link_libraries(${name} PRIVATE wirepost_test_main_gui)
  else()
    target_link_libraries(${name} PRIVATE wirepost_test_main)
  endif()
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    WIREPOST_SOURCE_DIR="${CMAKE_SOURCE_DIR}" WIREPOST_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  set(props TIMEOUT ${A_TIMEOUT} ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  if(A_LABELS)
    list(APPEND props LABELS "${A_LABELS}")
  endif()
  if(A_LOCK)
    list(APPEND props RESOURCE_LOCK ${A_LOCK})
  endif()
  if(A_SERIAL)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      TEST_FILTER "-${A_SERIAL}" PROPERTIES ${props})
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      TEST_FILTER "${A_SERIAL}" PROPERTIES ${props} RUN_SERIAL TRUE)
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
  endif()
endfunction()

