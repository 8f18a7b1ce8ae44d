# zevb_library(<name> [DEPS libs...]) builds every .cpp of the calling folder into zevb_<name>.
function(zevb_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  add_library(zevb_${name} STATIC ${srcs})
  target_include_directories(zevb_${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR})
  target_link_libraries(zevb_${name} PUBLIC ${ARG_DEPS})
endfunction()

# zevb_test(<name> [DEPS libs...]) builds every .cpp of the calling test folder into one GoogleTest binary.
function(zevb_test name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  add_executable(test_${name} ${srcs} ${PROJECT_SOURCE_DIR}/tests/common/testmain.cpp)
  target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/common)
  target_link_libraries(test_${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock Qt6::Core)
  target_compile_definitions(test_${name} PRIVATE
    ZEVB_SOURCE_DIR="${PROJECT_SOURCE_DIR}" ZEVB_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data")
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()
