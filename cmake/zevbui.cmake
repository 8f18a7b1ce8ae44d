# zevb_ui_library(<name> [DEPS libs...]) builds the .cpp, .ui and .qrc files of the calling folder
# (main.cpp aside) into zevb_<name>; nothing when the folder has no sources yet.
function(zevb_ui_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h
    ${CMAKE_CURRENT_SOURCE_DIR}/*.ui ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
  list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
  if(NOT srcs)
    return()
  endif()
  add_library(zevb_${name} STATIC ${srcs})
  set_target_properties(zevb_${name} PROPERTIES AUTOUIC ON AUTORCC ON)
  target_include_directories(zevb_${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR})
  target_link_libraries(zevb_${name} PUBLIC ${ARG_DEPS} Qt6::Widgets)
  zevb_precompile(zevb_${name} widgets)
endfunction()

# zevb_ui_test(<name> [DEPS libs...]) is zevb_test for widget tests: a QApplication main, the
# shared GUI helpers of tests/ui and the screens folder build/screens.
function(zevb_ui_test name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(NOT srcs)
    return()
  endif()
  add_executable(test_${name} ${srcs} ${PROJECT_SOURCE_DIR}/tests/ui/uitestmain.cpp)
  target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/common ${PROJECT_SOURCE_DIR}/tests/ui)
  target_link_libraries(test_${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock Qt6::Widgets Qt6::Test)
  target_compile_definitions(test_${name} PRIVATE
    ZEVB_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    ZEVB_SCREENS_DIR="${PROJECT_BINARY_DIR}/screens")
  zevb_precompile(test_${name} uitest)
  zevb_test_warnings(test_${name})
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" FIXTURES_REQUIRED portwatch
               ENVIRONMENT_MODIFICATION "${ZEVB_PORTWATCH_ENV}")
endfunction()
