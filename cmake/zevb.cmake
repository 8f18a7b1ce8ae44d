# Precompiled headers (-DZEVB_PCH=ON; scripts/test.sh and the fuzz build turn them on): each
# library and test target reads one set of cmake/pch/ (core, test, widgets or uitest) as a
# compiled image instead of parsing those headers in every source file. Measured on this suite,
# a cold build with g++ 12 on three cores: 13% less processor time (user time a third less, system
# time twice as much: every source maps the 110-170 MB image), the clang fuzz build 30% less. Off
# by default: the image lies in each build folder, so the shared compiler cache no longer carries
# objects from one build folder to another.
option(ZEVB_PCH "Precompile the common headers of each target" OFF)
if(ZEVB_PCH AND CMAKE_CXX_COMPILER_LAUNCHER STREQUAL CCACHE_PROGRAM)
  # ccache caches objects built against precompiled headers only with these.
  set(CMAKE_CXX_COMPILER_LAUNCHER /usr/bin/env
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime ${CCACHE_PROGRAM})
endif()
# Unity builds (-DZEVB_UNITY=ON; scripts/test.sh and the fuzz build turn them on): each target
# compiles its sources ZEVB_UNITY_BATCH to a step, so the precompiled image is loaded, and the
# templates the sources share are compiled, once a step instead of once a source. The sources of
# one target then must not define a file-local name twice: library sources share such helpers
# through a header or name them apart, and each test source keeps its own in a namespace named
# after the file.
option(ZEVB_UNITY "Compile several sources of a target in one step" OFF)
set(ZEVB_UNITY_BATCH 8 CACHE STRING "Sources compiled in one step in unity builds")
if(ZEVB_UNITY)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE ${ZEVB_UNITY_BATCH})
endif()

# zevb_test_warnings(<target>): in a unity step a test source is included by a generated file, so
# g++ takes the fixtures it keeps in an anonymous namespace for a header's and warns that the
# tests derived from them use that namespace (-Wsubobject-linkage); each source's names are still
# its own, in a namespace named after the file.
function(zevb_test_warnings target)
  if(ZEVB_UNITY AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# The first target of a set compiles its image; the later ones of that set reuse it, as the image
# depends on no macro or option that differs between them (-Winvalid-pch would say so). Not the
# widget tests': QTest reads the test folder's macros, which differ per target. g++ only: it
# falls back to the headers when an image does not fit, where clang stops with an error.
function(zevb_precompile target set)
  if(ZEVB_PCH)
    get_property(owner GLOBAL PROPERTY ZEVB_PCH_OWNER_${set})
    if(owner AND NOT set STREQUAL "uitest" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_precompile_headers(${target} REUSE_FROM ${owner})
    else()
      target_precompile_headers(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch/${set}.h)
      set_property(GLOBAL PROPERTY ZEVB_PCH_OWNER_${set} ${target})
    endif()
    target_compile_options(${target} PRIVATE -Winvalid-pch)
  endif()
endfunction()

# zevb_library(<name> [DEPS libs...]) builds every .cpp of the calling folder into zevb_<name>.
function(zevb_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  add_library(zevb_${name} STATIC ${srcs})
  target_include_directories(zevb_${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR})
  target_link_libraries(zevb_${name} PUBLIC ${ARG_DEPS})
  zevb_precompile(zevb_${name} core)
endfunction()

# The port watch of the test run (tests/CMakeLists.txt): its state folder, and the marker every
# test of its fixture carries so that a program a test starts detached still counts as the run's.
set(ZEVB_PORTWATCH_STATE ${PROJECT_BINARY_DIR}/tests/portwatch)
set(ZEVB_PORTWATCH_ENV "ZEVB_PORTWATCH_RUN=set:${ZEVB_PORTWATCH_STATE}")

# zevb_test(<name> [DEPS libs...]) builds every .cpp of the calling test folder into one GoogleTest binary.
function(zevb_test name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  add_executable(test_${name} ${srcs} ${PROJECT_SOURCE_DIR}/tests/common/testmain.cpp)
  target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/common)
  target_link_libraries(test_${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock Qt6::Core)
  target_compile_definitions(test_${name} PRIVATE
    ZEVB_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  zevb_precompile(test_${name} test)
  zevb_test_warnings(test_${name})
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" FIXTURES_REQUIRED portwatch
               ENVIRONMENT_MODIFICATION "${ZEVB_PORTWATCH_ENV}")
endfunction()

# zevb_plugin(<target> SOURCES files... [ZBP definition.zbp...] [OUTPUT_NAME name] [DESTINATION folder]
#             [DEPS libs...]) builds a plug-in library "<name>.so" on the plug-in framework: hidden
# visibility and the static libraries' symbols kept inside, so only the entry point leaves it. The
# library and its plain-XML definitions go into DESTINATION (default: plugins/ of the program
# folder, where the programs look for shipped plug-ins, and then installed).
function(zevb_plugin target)
  cmake_parse_arguments(ARG "" "OUTPUT_NAME;DESTINATION" "SOURCES;DEPS;ZBP" ${ARGN})
  if(NOT ARG_OUTPUT_NAME)
    set(ARG_OUTPUT_NAME ${target})
  endif()
  set(shipped FALSE)
  if(NOT ARG_DESTINATION)
    set(ARG_DESTINATION ${ZEVB_PROGRAM_DIR}/plugins)
    set(shipped TRUE)
  endif()
  add_library(${target} MODULE ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE zevb_framework ${ARG_DEPS})
  target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL)
  # Sanitizer builds leave their runtime's symbols to the program.
  if(NOT ZEVB_FUZZ)
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${ARG_OUTPUT_NAME} PREFIX "" SUFFIX ".so"
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON AUTORCC ON
    LIBRARY_OUTPUT_DIRECTORY ${ARG_DESTINATION})
  if(ARG_ZBP)
    # One or more definition files beside the library.
    set(copies)
    foreach(file ${ARG_ZBP})
      get_filename_component(zbp ${file} ABSOLUTE)
      get_filename_component(zbpname ${file} NAME)
      add_custom_command(OUTPUT ${ARG_DESTINATION}/${zbpname} DEPENDS ${zbp}
        COMMAND ${CMAKE_COMMAND} -E copy ${zbp} ${ARG_DESTINATION}/${zbpname} VERBATIM)
      list(APPEND copies ${ARG_DESTINATION}/${zbpname})
    endforeach()
    add_custom_target(${target}_definition DEPENDS ${copies})
    add_dependencies(${target} ${target}_definition)
  endif()
  if(shipped)
    # Shipped plug-ins are installed with their definitions into the installed plugins/ folder.
    install(TARGETS ${target} LIBRARY DESTINATION ${ZEVB_INSTALL_PROGRAM_DIR}/plugins)
    set_property(GLOBAL APPEND PROPERTY ZEVB_SHIPPED_PLUGINS ${target})
    if(ARG_ZBP)
      install(FILES ${ARG_ZBP} DESTINATION ${ZEVB_INSTALL_PROGRAM_DIR}/plugins)
    endif()
  endif()
endfunction()
